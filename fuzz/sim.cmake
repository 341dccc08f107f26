# The simulated adapter's handling of whatever requests a client sends.
zk_add_fuzzer(sim_session SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_session_fuzz.cc LIBS zk_sim)
