# Header-only libraries for the MinGW build. The toolchain searches only the MinGW root, so the
# Debian headers that build for Windows as they are (kainjow's Mustache, CLI11) are copied into
# the build folder; cpp-httplib's header and source come from scripts/fetch-httplib
# (ZK_HTTPLIB_INCLUDE_DIR), and the source is compiled here once. Fills the interface targets
# zk_mustache, zk_cli11 and zk_httplib; sets ZK_HAVE_HTTPLIB.
set(ZK_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(COPY /usr/include/kainjow DESTINATION ${ZK_HOST_HEADERS})
file(COPY /usr/include/CLI DESTINATION ${ZK_HOST_HEADERS})
target_include_directories(zk_mustache SYSTEM INTERFACE ${ZK_HOST_HEADERS})
target_include_directories(zk_cli11 SYSTEM INTERFACE ${ZK_HOST_HEADERS})

set(ZK_HTTPLIB_INCLUDE_DIR "" CACHE PATH "Folder with cpp-httplib's httplib.h and httplib.cc")
if(EXISTS ${ZK_HTTPLIB_INCLUDE_DIR}/httplib.h AND EXISTS ${ZK_HTTPLIB_INCLUDE_DIR}/httplib.cc)
  # Third-party code, compiled as it comes: without the project's warnings. Its users and it see
  # the same Windows headers (the definitions are public).
  add_library(zk_httplib_impl STATIC ${ZK_HTTPLIB_INCLUDE_DIR}/httplib.cc)
  target_include_directories(zk_httplib_impl SYSTEM PUBLIC ${ZK_HTTPLIB_INCLUDE_DIR})
  target_compile_definitions(zk_httplib_impl PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX
                                                    _WIN32_WINNT=0x0601)
  target_link_libraries(zk_httplib_impl PUBLIC ws2_32 crypt32)
  target_link_libraries(zk_httplib INTERFACE zk_httplib_impl)
  set(ZK_HAVE_HTTPLIB ON)
else()
  message(WARNING "zkupdater left out: no httplib.h and httplib.cc in ZK_HTTPLIB_INCLUDE_DIR "
                  "(scripts/build-windows fetches it)")
  set(ZK_HAVE_HTTPLIB OFF)
endif()
