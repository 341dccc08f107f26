# Log records of the device client's commands (target zk_device_records).
add_library(zk_device_records STATIC device_records.cc)
target_include_directories(zk_device_records PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zk_device_records PUBLIC zk_status zk_logging)
zk_target_warnings(zk_device_records)

if(NOT WIN32)
  zk_add_test(devicelink_device_records_test SOURCES device_records_test.cc
              LIBS zk_device_records LABELS unit)
endif()
