# What `cmake --install` lays under its prefix: the library and its public headers, with a
# pkg-config file and a CMake package for device programs; the updater and the tools; the SMTP
# plug-in; the code-page converters.
include(GNUInstallDirs)

install(TARGETS korv korv_platform ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sdk/include/korv DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(TARGETS korvsmtp LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

install(TARGETS updater RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(tool korv-flashls korv-flashcp korv-rollback korv-migrations)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# ICU finds them with ICU_DATA set to this folder (pkg-config's variable icudatadir).
set(KORV_INSTALL_ICUDATA ${CMAKE_INSTALL_DATADIR}/korv/icudata)
if(DEFINED KORV_ICUDATA_DIR)
  install(DIRECTORY ${KORV_ICUDATA_DIR} DESTINATION ${KORV_INSTALL_ICUDATA})
endif()

get_target_property(korv_db_library korv_platform INTERFACE_LINK_LIBRARIES)
set(KORV_PC_DB_LIBS)
foreach(lib IN LISTS korv_db_library)
  if(NOT lib MATCHES "^\\$<" AND NOT TARGET ${lib})
    string(APPEND KORV_PC_DB_LIBS " -l${lib}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/korv.pc.in ${PROJECT_BINARY_DIR}/korv.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/korv.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/korvConfig.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/korv)
