# The updater's page server over any request path.
zk_add_fuzzer(page_paths SOURCES ${CMAKE_CURRENT_LIST_DIR}/page_paths_fuzz.cc
  LIBS zk_updater_core)

# The page's command strings and the script string literals.
zk_add_fuzzer(page_commands SOURCES ${CMAKE_CURRENT_LIST_DIR}/page_commands_fuzz.cc
  LIBS zk_updater_workflow)
