# Header-only Debian packages as targets for every build: zk_cli (CLI11) and zk_json
# (nlohmann-json). The native build uses their CMake packages. The MinGW cross-build must not
# search /usr/include (glibc's headers would come along), so it gets an include directory of its
# own that holds links to just these headers.
add_library(zk_cli INTERFACE)
add_library(zk_json INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(zk_host_headers ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${zk_host_headers})
  foreach(dir CLI nlohmann)
    if(NOT EXISTS /usr/include/${dir})
      message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/bootstrap")
    endif()
    file(CREATE_LINK /usr/include/${dir} ${zk_host_headers}/${dir} SYMBOLIC)
  endforeach()
  target_include_directories(zk_cli SYSTEM INTERFACE ${zk_host_headers})
  target_include_directories(zk_json SYSTEM INTERFACE ${zk_host_headers})
else()
  find_package(CLI11 CONFIG REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  target_link_libraries(zk_cli INTERFACE CLI11::CLI11)
  target_link_libraries(zk_json INTERFACE nlohmann_json::nlohmann_json)
endif()
