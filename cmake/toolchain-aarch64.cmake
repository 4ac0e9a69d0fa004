# Cross compiling for 64-bit ARM Linux (aarch64) with Debian's cross compiler (package g++-aarch64-linux-gnu).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(INSTALLER_CROSS_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross_debian.cmake)
