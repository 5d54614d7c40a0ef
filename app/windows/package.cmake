# The Windows program: a GUI program with its resources (icon, manifest, version
# information), installed by a 64-bit NSIS installer made with cpack, and by an MSI package
# for organisations, made with every build.

# The icon, from the same picture as on every platform: one 32 x 32 image of 8 bits per
# pixel with a transparency mask.
find_program(BRIMLET_CONVERT NAMES convert REQUIRED)  # ImageMagick
find_program(BRIMLET_ICOTOOL NAMES icotool REQUIRED)  # icoutils
set(BRIMLET_ICON ${CMAKE_CURRENT_BINARY_DIR}/brimlet.ico)
add_custom_command(OUTPUT ${BRIMLET_ICON}
  COMMAND ${BRIMLET_CONVERT} ${CMAKE_CURRENT_SOURCE_DIR}/icons/brimlet.xpm png32:${CMAKE_CURRENT_BINARY_DIR}/brimlet-32.png
  COMMAND ${BRIMLET_ICOTOOL} --create --bit-depth=8 --output=${BRIMLET_ICON} ${CMAKE_CURRENT_BINARY_DIR}/brimlet-32.png
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/icons/brimlet.xpm
  COMMENT "Making the program icon")

set(BRIMLET_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/brimlet.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/brimlet.manifest.in ${BRIMLET_MANIFEST} @ONLY)
set(BRIMLET_CONTROLS_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/brimlet-controls.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/brimlet-controls.manifest.in ${BRIMLET_CONTROLS_MANIFEST} @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/brimlet.rc.in ${CMAKE_CURRENT_BINARY_DIR}/brimlet.rc @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/brimlet.rc PROPERTIES
  OBJECT_DEPENDS "${BRIMLET_ICON};${BRIMLET_MANIFEST};${BRIMLET_CONTROLS_MANIFEST};${BRIMLET_CATALOGUES_RC};${BRIMLET_CATALOGUES}")
# An object library, so that the backend's tests run with the program's own resources.
add_library(brimlet_resources OBJECT ${CMAKE_CURRENT_BINARY_DIR}/brimlet.rc ${BRIMLET_ICON})
add_dependencies(brimlet_resources brimlet_catalogues)

target_link_libraries(brimlet PRIVATE brimlet_resources)
set_target_properties(brimlet PROPERTIES WIN32_EXECUTABLE TRUE)
# Sections at whole pages in the file, as in memory: Wine then maps the program file as it is,
# where it would otherwise copy every section in at each start, the debug information too.
target_link_options(brimlet PRIVATE LINKER:--file-alignment=4096)

# The Group Policy template that fixes the settings for every user, as build outputs laid out
# as a PolicyDefinitions folder is, and installed beside the program.
set(policy_dir ${CMAKE_CURRENT_LIST_DIR}/policy)
# Its texts are in a folder for each language (en-US, de-DE, ...), where the editor looks for them.
file(GLOB policy_languages RELATIVE ${policy_dir} ${policy_dir}/*-*)
configure_file(${policy_dir}/brimlet.admx ${CMAKE_BINARY_DIR}/PolicyDefinitions/brimlet.admx COPYONLY)
set(policy_texts "")
foreach(language IN LISTS policy_languages)
  configure_file(${policy_dir}/${language}/brimlet.adml ${CMAKE_BINARY_DIR}/PolicyDefinitions/${language}/brimlet.adml COPYONLY)
  install(FILES ${policy_dir}/${language}/brimlet.adml DESTINATION ${language})
  list(APPEND policy_texts ${policy_dir}/${language}/brimlet.adml)
endforeach()

# What both packages run before they replace or remove the program: it asks every running
# Brimlet to end. Not installed: each package carries it inside.
add_executable(close_brimlet ${CMAKE_CURRENT_LIST_DIR}/close-brimlet.cpp)
set_target_properties(close_brimlet PROPERTIES WIN32_EXECUTABLE TRUE OUTPUT_NAME close-brimlet
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
target_link_options(close_brimlet PRIVATE -s)
set(BRIMLET_CLOSER ${CMAKE_CURRENT_BINARY_DIR}/close-brimlet.exe)

# Program Files\Brimlet\brimlet.exe, the policy template, a Start menu shortcut, a start at
# every sign-in (installer.nsh) and an uninstaller.
install(TARGETS brimlet RUNTIME DESTINATION .)
install(FILES ${policy_dir}/brimlet.admx DESTINATION .)
set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME Brimlet)
set(CPACK_PACKAGE_VENDOR Quorwick-Software)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Reminds you to drink water")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Brimlet)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Brimlet)
set(CPACK_PACKAGE_EXECUTABLES brimlet Brimlet)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_NSIS_PACKAGE_NAME Brimlet)
set(CPACK_NSIS_DISPLAY_NAME Brimlet)
set(CPACK_NSIS_INSTALLED_ICON_NAME brimlet.exe)
set(CPACK_NSIS_MUI_ICON ${BRIMLET_ICON})
set(CPACK_NSIS_MUI_UNIICON ${BRIMLET_ICON})
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# A 64-bit installer for a 64-bit program: Program Files, not Program Files (x86).
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
string(CONCAT CPACK_NSIS_DEFINES "Target amd64-unicode\n"
  "!define BRIMLET_VENDOR_KEY \"Software\\${CPACK_PACKAGE_VENDOR}\"\n"
  "!define BRIMLET_INSTALL_KEY \"Software\\${CPACK_PACKAGE_VENDOR}\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}\"\n"
  "!define BRIMLET_CLOSER \"${BRIMLET_CLOSER}\"\n"
  "!include /CHARSET=UTF8 \"${CMAKE_CURRENT_LIST_DIR}/installer.nsh\"")
set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "!insertmacro BrimletPreinstall")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "!insertmacro BrimletInstall")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "!insertmacro BrimletUninstall")
# The values above hold quotes and backslashes: cpack takes them as they are.
set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)

# The MSI package, Brimlet-<version>-win64.msi in the build folder: the same files as the
# installer above (installed, stripped, into a folder of their own), put together by msi.sh.
find_program(BRIMLET_WIXL NAMES wixl)          # wixl
find_program(BRIMLET_MSIBUILD NAMES msibuild)  # msitools
if(NOT BRIMLET_WIXL OR NOT BRIMLET_MSIBUILD)
  message(STATUS "No MSI package: wixl and msibuild are not installed (packages wixl and msitools)")
  return()
endif()
set(BRIMLET_MSI_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(BRIMLET_MSI ${CMAKE_BINARY_DIR}/Brimlet-${BRIMLET_MSI_VERSION}-win64.msi)
set(BRIMLET_MSI_TREE ${CMAKE_CURRENT_BINARY_DIR}/msi-tree)
add_custom_command(OUTPUT ${BRIMLET_MSI}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${BRIMLET_MSI_TREE}
  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${BRIMLET_MSI_TREE} --strip
  COMMAND ${CMAKE_COMMAND} -E env ${BRIMLET_DELAY_ENVIRONMENT}
    bash ${CMAKE_CURRENT_LIST_DIR}/msi.sh ${BRIMLET_MSI_VERSION} ${BRIMLET_MSI_TREE} ${BRIMLET_ICON}
    ${BRIMLET_CLOSER} ${BRIMLET_MSI}
  DEPENDS brimlet close_brimlet ${BRIMLET_ICON} ${CMAKE_CURRENT_LIST_DIR}/msi.sh ${CMAKE_CURRENT_LIST_DIR}/brimlet.wxs
    ${policy_dir}/brimlet.admx ${policy_texts}
  COMMENT "Making the MSI package")
add_custom_target(brimlet_msi ALL DEPENDS ${BRIMLET_MSI})
# What the package's test builds a newer package from.
set_target_properties(brimlet_msi PROPERTIES PACKAGE ${BRIMLET_MSI} INSTALLED_TREE ${BRIMLET_MSI_TREE} ICON ${BRIMLET_ICON}
  CLOSER ${BRIMLET_CLOSER})
