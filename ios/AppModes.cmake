# VNC mode's HTTP server set-up.
add_library(vistle_app_vnc_server STATIC VNCWebServer.cpp VNCPageURL.cpp)
target_include_directories(vistle_app_vnc_server PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vistle_app_vnc_server PUBLIC vistle_platform_httpserver)

# The web VNC client page, from Debian's novnc package, goes into the bundle
# (the folder of the programs) as the HTTP server's document root. Only the
# page and what it loads: the package's tools are not served.
set(VISTLE_NOVNC_DIR /usr/share/novnc CACHE PATH "Where the novnc package keeps its page")
if(NOT EXISTS ${VISTLE_NOVNC_DIR}/vnc.html)
  message(FATAL_ERROR "No web VNC client at ${VISTLE_NOVNC_DIR}: install Debian's novnc (scripts/install-deps.sh)")
endif()
set(_vnc_web ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/vnc-web)
add_custom_command(
  OUTPUT ${_vnc_web}/vnc.html
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_vnc_web}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_vnc_web}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${VISTLE_NOVNC_DIR}/app ${_vnc_web}/app
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${VISTLE_NOVNC_DIR}/core ${_vnc_web}/core
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${VISTLE_NOVNC_DIR}/vendor ${_vnc_web}/vendor
  COMMAND ${CMAKE_COMMAND} -E copy ${VISTLE_NOVNC_DIR}/vnc.html ${_vnc_web}/vnc.html
  DEPENDS ${VISTLE_NOVNC_DIR}/vnc.html
  COMMENT "Placing the web VNC client in the bundle")
add_custom_target(vistle_vnc_web ALL DEPENDS ${_vnc_web}/vnc.html)

# The app's two modes and the URLs that switch between them.
add_library(vistle_app_modes STATIC ModeSwitch.cpp)
target_include_directories(vistle_app_modes PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vistle_app_modes PUBLIC vistle_app_settings)

# VNC mode's screens: the form that owns the HTTP server, and the browser.
add_library(vistle_app_vnc_screens STATIC VNCViewController.cpp VNCBrowserViewController.cpp)
target_include_directories(vistle_app_vnc_screens PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vistle_app_vnc_screens PUBLIC vistle_app_screens vistle_app_vnc_server vistle_platform_webkit)
add_dependencies(vistle_app_vnc_screens vistle_vnc_web)

# The app shell: the application delegate, the root chooser, the main window.
add_library(vistle_app_shell STATIC AppDelegate.cpp)
target_include_directories(vistle_app_shell PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vistle_app_shell PUBLIC vistle_app_vnc_screens vistle_app_modes)
