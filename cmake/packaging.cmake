# What is installed, and the packages made from it.
#
# Linux: the driver library in the multiarch library folder, the programs in bin/ (they find the
# library from there), and a .deb made by CPack from any build tree, installed to /usr.
# Windows: J2534zk.dll, zkupdater.exe and zkctl.exe in one folder; the target windows_package
# (packaging/windows/package.cmake) strips them, keeps their debug information in debug/ of the
# build, and makes the NSIS installer and a zip of the same files.
include(GNUInstallDirs)
get_directory_property(ZK_PACKAGE_VERSION DIRECTORY ${PROJECT_SOURCE_DIR}/driver
                       DEFINITION ZK_DRIVER_VERSION)

set(CPACK_PACKAGE_NAME zentrik)
set(CPACK_PACKAGE_VENDOR "Lorvane")
set(CPACK_PACKAGE_VERSION ${ZK_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "Lorvane Zentrik team <zentrik@lorvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "J2534 pass-thru driver and tools for Zentrik adapters")
# Debian shows the description as it is: lines of at most 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "The SAE J2534-1 04.04 pass-thru driver for the network-attached Zentrik"
  "vehicle-diagnostic adapter (libJ2534zk.so) and its programs: zkupdater"
  "(driver registration, settings, the adapter's IP address and firmware"
  "updates in a browser window), zkctl (the same from the command line, a CAN"
  "monitor and a socketcand server), zkobd (a small OBD-II J2534 application),"
  "zkprobe (the adapter's frames in hexadecimal) and zksim (a simulated"
  "adapter).")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  install(TARGETS J2534zk zkupdater zkctl RUNTIME DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  find_program(ZK_MAKENSIS makensis NO_CMAKE_FIND_ROOT_PATH)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(ZK_PACKAGE_ARCH win64)
  else()
    set(ZK_PACKAGE_ARCH win32)
  endif()
  add_custom_target(windows_package
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DVERSION=${ZK_PACKAGE_VERSION}
            -DARCH=${ZK_PACKAGE_ARCH} -DTRIPLE=${ZK_MINGW_TRIPLE} -DMAKENSIS=${ZK_MAKENSIS}
            -P ${PROJECT_SOURCE_DIR}/packaging/windows/package.cmake
    DEPENDS J2534zk zkupdater zkctl
    COMMENT "Making the Windows installer and zip"
    VERBATIM)
else()
  install(TARGETS J2534zk LIBRARY DESTINATION ${ZK_INSTALL_LIBDIR})
  install(TARGETS zkctl zkupdater zksim zkobd zkprobe RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Debian wants the copyright, a compressed changelog and a manual page per program.
  set(ZK_PACKAGE_FILES ${PROJECT_BINARY_DIR}/packaging)
  file(MAKE_DIRECTORY ${ZK_PACKAGE_FILES})
  foreach(page zkctl zkupdater zksim zkobd zkprobe)
    execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/deb/${page}.1
                    OUTPUT_FILE ${ZK_PACKAGE_FILES}/${page}.1.gz)
    install(FILES ${ZK_PACKAGE_FILES}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/deb/changelog
                  OUTPUT_FILE ${ZK_PACKAGE_FILES}/changelog.gz)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/deb/copyright ${ZK_PACKAGE_FILES}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/packaging/deb/changelog)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The library is in /usr/lib: ldconfig runs through the trigger, as Debian wants.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/deb/triggers)
endif()
include(CPack)
