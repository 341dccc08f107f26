# The updater's page server over any request path.
zk_add_fuzzer(page_paths SOURCES ${CMAKE_CURRENT_LIST_DIR}/page_paths_fuzz.cc
  LIBS zk_updater_core)
