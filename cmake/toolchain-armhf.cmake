# Cross compiling for 32-bit ARM hard-float Linux (armhf: ARMv7 and later, as on the Raspberry Pi 2 and
# later) with Debian's cross compiler (package g++-arm-linux-gnueabihf).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(INSTALLER_CROSS_TRIPLE arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/cross_debian.cmake)
