# zk_add_test(<name> SOURCES <files...> LIBS <libs...> [LABELS <labels...>]
#             [PROPERTIES <test properties...>]):
# one GoogleTest executable, registered with CTest test by test. The target zk_tests_<label>
# builds every test executable of a label (scripts/test builds only the `threads` ones for TSan).
include(GoogleTest)
function(zk_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  zk_target_warnings(${name})
  # Test code is most of what an optimised tree compiles, and most of its compile time is spent
  # optimising it: it is compiled for debugging (-Og). The code under test comes from the
  # libraries, with the tree's optimisation. GCC 12's maybe-uninitialized warning is unreliable
  # at -Og (it reports std::stop_source's own members), so it is left to the optimised code.
  target_compile_options(${name} PRIVATE
    "$<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Og;-Wno-maybe-uninitialized>")
  set(properties ${ARG_PROPERTIES})
  if(ZK_TSAN_OPTIONS)
    list(APPEND properties ENVIRONMENT "TSAN_OPTIONS=${ZK_TSAN_OPTIONS}")
  endif()
  if(properties)
    set(properties PROPERTIES ${properties})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 TEST_LIST ${name}_TESTS ${properties})
  foreach(label ${ARG_LABELS})
    if(NOT TARGET zk_tests_${label})
      add_custom_target(zk_tests_${label})
    endif()
    add_dependencies(zk_tests_${label} ${name})
  endforeach()
  # Labels are set after discovery: gtest_discover_tests would pass a list of them on as
  # separate words.
  if(ARG_LABELS)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${script}
         "if(DEFINED ${name}_TESTS)\n"
         "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()
