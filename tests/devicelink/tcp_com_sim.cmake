# TTcpCom against zksim and a scripted peer.
zk_add_test(tcp_com_sim_test SOURCES tcp_com_sim_test.cc LIBS zk_tcpcom zk_sim
            LABELS integration threads)

# zk_add_test hands a list of labels to gtest_discover_tests, which splits it, so only the first
# label arrives. Set both once the tests are discovered (the discovery script leaves their names
# in tcp_com_sim_test_TESTS).
set(zk_tcp_com_sim_labels ${CMAKE_CURRENT_BINARY_DIR}/tcp_com_sim_test_labels.cmake)
file(WRITE ${zk_tcp_com_sim_labels}
     "if(DEFINED tcp_com_sim_test_TESTS)\n"
     "  set_tests_properties(\${tcp_com_sim_test_TESTS} PROPERTIES LABELS \"integration;threads\")\n"
     "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${zk_tcp_com_sim_labels})
