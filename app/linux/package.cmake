# Installing Brimlet on Linux: the program, its icon, its desktop entry and AppStream data,
# and the Debian package that carries them (cpack -G DEB).
set(BRIMLET_APP_ID example.quorwick.Brimlet)  # as the backend names itself to the desktop
set(linux_dir ${CMAKE_CURRENT_LIST_DIR})
include(GNUInstallDirs)

install(TARGETS brimlet RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The icon, made from the same picture that the program compiles in.
find_program(BRIMLET_CONVERT convert)
set(icon_source ${PROJECT_SOURCE_DIR}/app/icons/brimlet.xpm)
if(BRIMLET_CONVERT)
  set(icon ${CMAKE_CURRENT_BINARY_DIR}/${BRIMLET_APP_ID}.png)
  add_custom_command(OUTPUT ${icon}
    COMMAND ${BRIMLET_CONVERT} ${icon_source} PNG32:${icon}
    DEPENDS ${icon_source}
    COMMENT "Making the program icon's PNG")
  add_custom_target(brimlet_icon ALL DEPENDS ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps)
else()
  install(FILES ${icon_source} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps
          RENAME ${BRIMLET_APP_ID}.xpm)
endif()

install(FILES ${linux_dir}/${BRIMLET_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${linux_dir}/${BRIMLET_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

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

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brimlet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Quorwick-Software)
set(CPACK_PACKAGE_CONTACT "Quorwick-Software <brimlet@quorwick.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL https://www.quorwick.example/)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reminder to drink water")
set(CPACK_PACKAGE_DESCRIPTION
  "Brimlet brings up a small blue banner in the middle of the screen every 15, 30, 45, 60 \
or 90 minutes, as you choose, and sounds the alert when sound is on. A click on the banner \
opens the control panel; a double click dismisses it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sound-theme-freedesktop, libcanberra-pulse, fonts-liberation2, fonts-dejavu-core, fonts-dejavu-extra, qt6-wayland")
include(CPack)
