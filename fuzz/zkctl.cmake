# zkctl serve's reading of what socketcand clients send.
zk_add_fuzzer(socketcand_commands SOURCES ${CMAKE_CURRENT_LIST_DIR}/socketcand_commands_fuzz.cc
  LIBS zk_ctl_can)
