# What both cross toolchain files share: Debian's cross compiler for INSTALLER_CROSS_TRIPLE, with
# libraries and headers from the target's tree only and programs from the build machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${INSTALLER_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${INSTALLER_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${INSTALLER_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
