# Installing Brimlet on Linux: the program, its icon, its desktop entry (in the menus and at
# log-in), AppStream data and manual page, and the Debian package that carries them (cpack -G DEB).
set(BRIMLET_APP_ID example.quorwick.Brimlet)  # as the backend names itself to the desktop
set(linux_dir ${CMAKE_CURRENT_LIST_DIR})
include(GNUInstallDirs)

install(TARGETS brimlet RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The icon at the sizes desktops and software centres look for, scaled from the same picture
# that the program compiles in.
find_program(BRIMLET_CONVERT NAMES convert REQUIRED)  # ImageMagick
find_program(BRIMLET_GZIP NAMES gzip REQUIRED)
set(icon_source ${PROJECT_SOURCE_DIR}/app/icons/brimlet.xpm)
set(BRIMLET_ICON_SIZES 32 48 64 128)
set(package_files "")
foreach(size IN LISTS BRIMLET_ICON_SIZES)
  set(icon ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}/${BRIMLET_APP_ID}.png)
  # -scale averages the picture's pixels over the new ones: whole pixels at whole multiples,
  # even lines in between.
  add_custom_command(OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}
    COMMAND ${BRIMLET_CONVERT} ${icon_source} -scale ${size}x${size} PNG32:${icon}
    DEPENDS ${icon_source}
    COMMENT "Making the ${size} x ${size} program icon")
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  list(APPEND package_files ${icon})
endforeach()

# The manual page and the Debian changelog, compressed as Debian's policy asks (gzip -9n: no
# name or time stamp, so the same input makes the same package).
configure_file(${linux_dir}/brimlet.1.in ${CMAKE_CURRENT_BINARY_DIR}/brimlet.1 @ONLY)
set(manual ${CMAKE_CURRENT_BINARY_DIR}/brimlet.1.gz)
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${manual}
  COMMAND ${BRIMLET_GZIP} -9nc ${CMAKE_CURRENT_BINARY_DIR}/brimlet.1 > ${manual}
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/brimlet.1 VERBATIM)
add_custom_command(OUTPUT ${changelog}
  COMMAND ${BRIMLET_GZIP} -9nc ${linux_dir}/changelog > ${changelog}
  DEPENDS ${linux_dir}/changelog VERBATIM)
list(APPEND package_files ${manual} ${changelog})
install(FILES ${manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brimlet)

# What the install needs beside the program; scripts/run.sh builds both.
add_custom_target(brimlet_package_files ALL DEPENDS ${package_files})

install(FILES ${linux_dir}/${BRIMLET_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${linux_dir}/${BRIMLET_APP_ID}.metainfo.xml.in ${CMAKE_CURRENT_BINARY_DIR}/${BRIMLET_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${BRIMLET_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# Started at log-in: see autostart.cmake for where the entry goes.
install(CODE "set(brimlet_desktop_entry [[${linux_dir}/${BRIMLET_APP_ID}.desktop]])
set(brimlet_autostart_made [[${CMAKE_CURRENT_BINARY_DIR}/autostart]])")
install(SCRIPT ${linux_dir}/autostart.cmake)

# Debian's copyright format: the license text indented, with " ." for its blank lines.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
list(REMOVE_AT license_lines 0 1 2 3)  # the title and the copyright line, given above the text
set(license_text "")
foreach(line IN LISTS license_lines)
  if(line STREQUAL "")
    set(line ".")
  endif()
  string(APPEND license_text " ${line}\n")
endforeach()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Brimlet
Upstream-Contact: Quorwick-Software <brimlet@quorwick.example>
Source: https://www.quorwick.example/

Files: *
Copyright: 2026 Quorwick-Software
License: MIT
${license_text}")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brimlet)

# The Debian package. Its version, with the Debian revision, is the changelog's latest entry's.
file(STRINGS ${linux_dir}/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^brimlet \\(([^-]+)-([^)]+)\\) ")
  message(FATAL_ERROR "app/linux/changelog: the first line is not \"brimlet (VERSION-REVISION) ...\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "app/linux/changelog's latest entry is for ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})
# Files in /etc are the administrator's: dpkg keeps their edits.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/conffiles "/etc/xdg/autostart/${BRIMLET_APP_ID}.desktop\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brimlet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Quorwick-Software)
set(CPACK_PACKAGE_CONTACT "Quorwick-Software <brimlet@quorwick.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL https://www.quorwick.example/)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reminder to drink water")
set(CPACK_PACKAGE_DESCRIPTION "\
Brimlet brings up a small blue banner in the middle of the screen every
${BRIMLET_DELAY_MINUTES_SPOKEN} minutes, as you choose, and sounds the alert when sound
is on; the banner hides itself after six seconds. A click on the banner opens
the control panel; a double click dismisses it.

Brimlet starts when you log in and sleeps between reminders.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# libcanberra is loaded at run time, for the alerts only: out of sight of the library scan.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcanberra0")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sound-theme-freedesktop, libcanberra-pulse, fonts-liberation2, fonts-dejavu-core, fonts-dejavu-extra, qt6-wayland")
include(CPack)
