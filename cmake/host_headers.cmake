# Header-only libraries for the MinGW build. The toolchain searches only the MinGW root, so the
# Debian headers that build for Windows as they are (kainjow's Mustache, CLI11) are copied into
# the build folder; cpp-httplib's whole header comes from scripts/fetch-httplib
# (ZK_HTTPLIB_INCLUDE_DIR). Fills the interface targets zk_mustache, zk_cli11 and zk_httplib;
# sets ZK_HAVE_HTTPLIB.
set(ZK_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(COPY /usr/include/kainjow DESTINATION ${ZK_HOST_HEADERS})
file(COPY /usr/include/CLI DESTINATION ${ZK_HOST_HEADERS})
target_include_directories(zk_mustache SYSTEM INTERFACE ${ZK_HOST_HEADERS})
target_include_directories(zk_cli11 SYSTEM INTERFACE ${ZK_HOST_HEADERS})

set(ZK_HTTPLIB_INCLUDE_DIR "" CACHE PATH "Folder with the single-header cpp-httplib (Windows)")
if(EXISTS ${ZK_HTTPLIB_INCLUDE_DIR}/httplib.h)
  target_include_directories(zk_httplib SYSTEM INTERFACE ${ZK_HTTPLIB_INCLUDE_DIR})
  target_link_libraries(zk_httplib INTERFACE ws2_32 crypt32)
  set(ZK_HAVE_HTTPLIB ON)
else()
  message(WARNING "zkupdater left out: no httplib.h in ZK_HTTPLIB_INCLUDE_DIR "
                  "(scripts/build-windows fetches it)")
  set(ZK_HAVE_HTTPLIB OFF)
endif()
