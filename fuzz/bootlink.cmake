# The boot loader's reply checkers: the TCP stream parser and the UDP datagram check.
zk_add_fuzzer(boot_replies SOURCES ${CMAKE_CURRENT_LIST_DIR}/boot_replies_fuzz.cc
  LIBS zk_bootlink)
