# The updater's device client TTcpCom (target zk_tcpcom). Not part of the driver: the updater,
# zkctl and their tests link it.
add_library(zk_tcpcom STATIC tcp_com.cc tcp_com_channel.cc tcp_com_config.cc tcp_com_device.cc)
target_include_directories(zk_tcpcom PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zk_tcpcom PUBLIC zk_devicelink zk_status zk_device_records zk_logging
                                       zk_sync)
zk_target_warnings(zk_tcpcom)

if(NOT WIN32)
  zk_add_test(devicelink_tcp_com_test SOURCES tcp_com_test.cc LIBS zk_tcpcom LABELS unit)
endif()
