# Cross-build for 32-bit Windows (PE32, i686) with MinGW-w64: the driver DLL that J2534
# applications load. Used by scripts/build-windows.
set(ZK_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
