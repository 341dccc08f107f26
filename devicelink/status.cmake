# Status codes (TErrorJ2534) and the name tables of J2534 numbers. Plain standard C++: the
# driver's Windows build links it too.
add_library(zk_status STATIC status.cc names.cc)
target_include_directories(zk_status PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zk_status PUBLIC zk_j2534_api)  # the API's status codes and ioctl ids
zk_target_warnings(zk_status)

if(NOT WIN32)
  zk_add_test(devicelink_status_test SOURCES status_test.cc LIBS zk_status LABELS unit)
  zk_add_test(devicelink_names_test SOURCES names_test.cc LIBS zk_status LABELS unit)
endif()
