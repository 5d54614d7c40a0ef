# Run by `cmake --install` and by cpack: the desktop entry as an XDG autostart entry, so that
# the program starts when the user logs in. Desktops read /etc/xdg/autostart, so an install
# for the whole system (/usr, /usr/local) puts it there; any other prefix keeps it inside
# itself, where no session picks it up.
if(CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?/?$")
  set(autostart_dir /etc/xdg/autostart)
else()
  set(autostart_dir ${CMAKE_INSTALL_PREFIX}/etc/xdg/autostart)
endif()
# The menu's entry without its actions: a session starts the program, and the entry's last
# group stays [Desktop Entry], so a line a user appends (Hidden=true) lands where it counts.
file(STRINGS ${brimlet_desktop_entry} lines ENCODING UTF-8)
set(entry "")
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Desktop Action ")
    break()
  endif()
  if(NOT line MATCHES "^Actions=")
    string(APPEND entry "${line}\n")
  endif()
endforeach()
get_filename_component(entry_name ${brimlet_desktop_entry} NAME)
# Made in the build folder (an install runs wherever it is called from).
file(WRITE ${brimlet_autostart_made}/${entry_name} "${entry}")
file(INSTALL ${brimlet_autostart_made}/${entry_name} DESTINATION ${autostart_dir})
