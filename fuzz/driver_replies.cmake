# The driver's decoding of read and ioctl replies, through the calls that take them.
zk_add_fuzzer(driver_replies SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_replies_fuzz.cc
  LIBS zk_driver_core)
