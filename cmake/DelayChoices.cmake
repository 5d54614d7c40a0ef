# The delay choices as the program has them (kDelayChoices in settings/choices.h), for the
# files made at build time that list them: the manual page, the AppStream data, the Debian
# package's description and the MSI's check of DELAY. Editing the table configures the build
# again, so a choice added or changed there reaches every one of them.
set(settings_header ${PROJECT_SOURCE_DIR}/settings/choices.h)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${settings_header})

file(STRINGS ${settings_header} rows REGEX "^ *{{[0-9]+, \"RadioButton[0-9]+\", N_\\(\"[^\"]*\"\\)}, [0-9]+},")
file(STRINGS ${settings_header} default_row REGEX "kDefaultDelayCode = [0-9]+")
string(REGEX MATCH "kDefaultDelayCode = ([0-9]+)" default_code "${default_row}")
set(default_code ${CMAKE_MATCH_1})
if(NOT rows OR NOT default_code)
  message(FATAL_ERROR "${settings_header}: the delay choices or their default are not where this file reads them")
endif()

set(BRIMLET_DELAY_CODES "")
set(BRIMLET_DELAY_MINUTES "")
set(codes_meaning "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^ *{{([0-9]+), .*}, ([0-9]+)},.*" "\\1;\\2" code_and_minutes "${row}")
  list(GET code_and_minutes 0 code)
  list(GET code_and_minutes 1 minutes)
  list(APPEND BRIMLET_DELAY_CODES ${code})
  list(APPEND BRIMLET_DELAY_MINUTES ${minutes})
  set(meaning "${code} = ${minutes}")
  if(NOT codes_meaning)
    string(APPEND meaning " minutes")
  endif()
  if(code EQUAL default_code)
    string(APPEND meaning ", the default")
  endif()
  list(APPEND codes_meaning "${meaning}")
endforeach()

# "15, 30, 45, 60 or 90"
function(brimlet_spoken_list variable items)
  list(POP_BACK items last)
  list(JOIN items ", " head)
  set(${variable} "${head} or ${last}" PARENT_SCOPE)
endfunction()
brimlet_spoken_list(BRIMLET_DELAY_MINUTES_SPOKEN "${BRIMLET_DELAY_MINUTES}")
brimlet_spoken_list(BRIMLET_DELAY_CODES_SPOKEN "${BRIMLET_DELAY_CODES}")
# "1 = 15 minutes, 2 = 30, the default, 3 = 45, 4 = 60, 5 = 90"
list(JOIN codes_meaning ", " BRIMLET_DELAY_MEANINGS)
# The same for a script, in its environment (msi.sh): codes apart by spaces.
list(JOIN BRIMLET_DELAY_CODES " " codes_spaced)
set(BRIMLET_DELAY_ENVIRONMENT "BRIMLET_DELAY_CODES=${codes_spaced}" "BRIMLET_DELAY_CODES_SPOKEN=${BRIMLET_DELAY_CODES_SPOKEN}"
  "BRIMLET_DELAY_MINUTES_SPOKEN=${BRIMLET_DELAY_MINUTES_SPOKEN}")
