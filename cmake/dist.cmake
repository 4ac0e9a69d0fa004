# dist: a release tarball for each architecture of INSTALLER_DIST_ARCHITECTURES, and their SHA256SUMS,
# in <build>/dist. Each architecture is a build of its own in <build>/dist-builds/<arch>: Release,
# statically linked, cross compiled with cmake/toolchain-<arch>.cmake unless it is this machine's,
# and running this build's crunch, datagen and tavpack. With INSTALLER_RELEASE_CHECKS the cross builds
# also make portable_tests, and the default target makes dist.
set(INSTALLER_DIST_ARCHITECTURES x86_64 aarch64 armhf CACHE STRING "The architectures dist makes tarballs for")
option(INSTALLER_RELEASE_CHECKS "Make dist with the default target and test its programs (under qemu-user)" OFF)

set(dist_dir ${CMAKE_BINARY_DIR}/dist)
set(dist_tarballs)
set(dist_targets)
foreach(arch ${INSTALLER_DIST_ARCHITECTURES})
  set(arch_dir ${CMAKE_BINARY_DIR}/dist-builds/${arch})
  set(arch_targets tarball)
  set(arguments -G ${CMAKE_GENERATOR} -DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM} -DCMAKE_BUILD_TYPE=Release
      -DINSTALLER_STATIC=ON -DINSTALLER_WERROR=${INSTALLER_WERROR} -DINSTALLER_TESTS=OFF -DINSTALLER_BENCH=OFF
      -DINSTALLER_DIST_ARCH=${arch} -DINSTALLER_DIST_DIR=${dist_dir})
  if(arch STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
    list(APPEND arguments -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER})
  else()
    list(APPEND arguments -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-${arch}.cmake
         -DINSTALLER_HOST_TOOLS_DIR=${CMAKE_BINARY_DIR})
    if(INSTALLER_RELEASE_CHECKS)
      list(APPEND arguments -DINSTALLER_PORTABLE_TESTS=ON)
      list(APPEND arch_targets portable_tests)
    endif()
  endif()
  # The builds run one at a time (the console pool) and each decides for itself what is out of date.
  add_custom_target(dist_${arch}
    COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${arch_dir} ${arguments}
    COMMAND ${CMAKE_COMMAND} --build ${arch_dir} --target ${arch_targets}
    COMMENT "Release build for ${arch}"
    USES_TERMINAL
    VERBATIM)
  add_dependencies(dist_${arch} crunch datagen tavpack)
  list(APPEND dist_targets dist_${arch})
  list(APPEND dist_tarballs tavrin-install-${INSTALLER_FILE_VERSION}-linux-${arch}.tar.gz)
endforeach()

if(INSTALLER_RELEASE_CHECKS)
  set(dist_all ALL)
endif()
add_custom_target(dist ${dist_all}
  COMMAND ${CMAKE_COMMAND} -DDIR=${dist_dir} "-DFILES=${dist_tarballs}"
          -P ${CMAKE_SOURCE_DIR}/cmake/write_checksums.cmake
  COMMENT "Release tarballs and SHA256SUMS in ${dist_dir}"
  VERBATIM)
add_dependencies(dist ${dist_targets})
