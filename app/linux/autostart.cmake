# Run by `cmake --install` and by cpack: the desktop entry as an XDG autostart entry, so that
# the program starts when the user logs in. Desktops read /etc/xdg/autostart, so an install
# for the whole system (/usr, /usr/local) puts it there; any other prefix keeps it inside
# itself, where no session picks it up.
if(CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?/?$")
  set(autostart_dir /etc/xdg/autostart)
else()
  set(autostart_dir ${CMAKE_INSTALL_PREFIX}/etc/xdg/autostart)
endif()
file(INSTALL ${brimlet_desktop_entry} DESTINATION ${autostart_dir})
