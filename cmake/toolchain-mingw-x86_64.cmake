# Cross-build for 64-bit Windows (PE32+, x86_64) with MinGW-w64. The product is 32-bit; this
# build of the same sources exists to run the Windows test programs under 64-bit Wine on hosts
# that cannot execute 32-bit code (scripts/test-windows picks it there).
set(ZK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
