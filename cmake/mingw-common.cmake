# Shared part of the MinGW-w64 toolchain files; the including file sets ZK_MINGW_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR first.
#
# The posix-thread variant of the compilers is used so that std::thread and std::mutex exist.
# libgcc, libstdc++ and winpthread are linked statically into every EXE and DLL, so the
# binaries need no MinGW DLL beside them (under Wine or on Windows).
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${ZK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static makes the linker take libwinpthread.a (and every other MinGW library) instead of its
# import library; the Windows system DLLs are still imported.
set(ZK_MINGW_STATIC_RUNTIME "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${ZK_MINGW_STATIC_RUNTIME}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${ZK_MINGW_STATIC_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${ZK_MINGW_STATIC_RUNTIME}")
