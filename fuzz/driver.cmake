# The driver's exchange over whatever bytes an adapter may send.
zk_add_fuzzer(driver_exchange SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_exchange_fuzz.cc
  LIBS zk_driver_core)
