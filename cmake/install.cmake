# What cmake --install puts where, under CMAKE_INSTALL_PREFIX in the usual
# places (GNUInstallDirs): the program and the tools, the desktop entry and
# the icon theme's files, one manual page each, and the picture service's
# demo content where the service looks for it by default.

set(_mvx_programs morvalix-xfer morvalix-dial morvalix-ansi morvalix-pack morvalix-fif
                  morvalix-service)
if(MORVALIX_GUI)
  list(PREPEND _mvx_programs morvalix)
endif()
install(TARGETS ${_mvx_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(MORVALIX_GUI)
  install(FILES resources/morvalix.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(DIRECTORY ${MORVALIX_ICON_DIR}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
endif()

# The pages carry the project's version; each program installed has one.
foreach(program IN LISTS _mvx_programs)
  configure_file(docs/man/${program}.1 ${CMAKE_BINARY_DIR}/man/${program}.1 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The demo content links some pictures from the test photographs; the
# installed copy holds the files themselves.
set(_mvx_content ${PROJECT_SOURCE_DIR}/resources/service-demo)
file(GLOB_RECURSE _mvx_content_files RELATIVE ${_mvx_content} CONFIGURE_DEPENDS ${_mvx_content}/*)
foreach(f IN LISTS _mvx_content_files)
  get_filename_component(dir ${f} DIRECTORY)
  get_filename_component(name ${f} NAME)
  file(REAL_PATH ${_mvx_content}/${f} real)
  install(FILES ${real} DESTINATION ${CMAKE_INSTALL_DATADIR}/morvalix/service-demo/${dir}
          RENAME ${name})
endforeach()

install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
