# zk_add_test(<name> SOURCES <files...> LIBS <libs...> [LABELS <labels...>]):
# one GoogleTest executable, registered with CTest test by test.
include(GoogleTest)
function(zk_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  zk_target_warnings(${name})
  # A list value must keep its separators escaped through test discovery.
  string(REPLACE ";" "\\;" labels "${ARG_LABELS}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES LABELS "${labels}" ${ARG_PROPERTIES})
endfunction()
