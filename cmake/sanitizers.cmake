# ZK_SANITIZE selects a sanitizer build: "address" (ASan + UBSan) or "thread" (TSan).
set(ZK_SANITIZE "" CACHE STRING "Sanitizer build: address or thread")
if(ZK_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
elseif(ZK_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # Every test of the tree runs with these (cmake/testing.cmake), from ctest or scripts/test
  # alike: the first race fails the test, and the races that an uninstrumented library only
  # seems to have are suppressed (see the file).
  set(ZK_TSAN_OPTIONS
      "halt_on_error=1:second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/scripts/tsan.supp")
elseif(NOT ZK_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZK_SANITIZE must be empty, address or thread")
endif()

# ZK_FUZZ (clang): every file carries libFuzzer's coverage instrumentation, so the fuzz targets
# (fuzz/CMakeLists.txt) are guided by the code under test and not by their own file alone. With
# ZK_SANITIZE=address, as scripts/test builds them, that code is also checked by ASan and UBSan.
if(ZK_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
