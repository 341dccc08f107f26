# Compiler warnings, defined once for every target of the project.
# ZK_WERROR turns them into errors (CI sets it).
option(ZK_WERROR "Treat warnings as errors" OFF)

set(ZK_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wnull-dereference
    -Wimplicit-fallthrough
    # Designated initialisers name only the fields that differ from their defaults.
    -Wno-missing-field-initializers)
if(ZK_WERROR)
  list(APPEND ZK_WARNING_FLAGS -Werror)
endif()
# Clang checks the lock rules written as annotations (platform/thread_annotations.h); a broken
# rule is an error in every clang build.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND ZK_WARNING_FLAGS -Wthread-safety -Werror=thread-safety)
endif()

# zk_target_warnings(<target>): applies the project's warnings to one of our own targets.
function(zk_target_warnings target)
  target_compile_options(${target} PRIVATE ${ZK_WARNING_FLAGS})
endfunction()
