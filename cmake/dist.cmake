# dist: a release tarball for each architecture of INSTALLER_DIST_ARCHITECTURES, and their SHA256SUMS,
# in <build>/dist. Every program in them is a Release build, statically linked. This machine's
# architecture comes from this build's own objects when it is a Release build (only the link
# differs); every other is a build of its own in <build>/dist-builds/<arch>, cross compiled with
# cmake/toolchain-<arch>.cmake and running this build's crunch, datagen and tavpack. With
# INSTALLER_RELEASE_CHECKS the cross builds also make portable_tests, which tests/release runs.
set(INSTALLER_DIST_ARCHITECTURES x86_64 aarch64 armhf CACHE STRING "The architectures dist makes tarballs for")
option(INSTALLER_RELEASE_CHECKS "Test the tarballs of dist and their programs (under qemu-user)" OFF)
# The nested builds run one at a time, each with this many compilers.
cmake_host_system_information(RESULT host_cores QUERY NUMBER_OF_LOGICAL_CORES)
set(INSTALLER_DIST_JOBS ${host_cores} CACHE STRING "Parallel jobs of each nested dist build")

# The release programs of this machine's architecture, linked statically from this build's objects.
function(add_static_program target source library)
  add_executable(${target} ${source})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/static)
  target_link_libraries(${target} PRIVATE ${library})
  target_compile_options(${target} PRIVATE -fno-exceptions)
  target_link_options(${target} PRIVATE -static)
  set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
endfunction()

set(dist_dir ${CMAKE_BINARY_DIR}/dist)
set(dist_tarballs)
set(dist_targets)
foreach(arch ${INSTALLER_DIST_ARCHITECTURES})
  set(arch_dir ${CMAKE_BINARY_DIR}/dist-builds/${arch})
  set(arch_targets tarball)
  if(arch STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR AND CMAKE_BUILD_TYPE STREQUAL "Release")
    add_static_program(install_static ${CMAKE_SOURCE_DIR}/app/main.cpp installer)
    set_target_properties(install_static PROPERTIES OUTPUT_NAME install)
    add_static_program(tavpack_static ${CMAKE_SOURCE_DIR}/tools/tavpack/tavpack.cpp tavpack_lib)
    set_target_properties(tavpack_static PROPERTIES OUTPUT_NAME tavpack)
    add_release_tarball(dist_${arch} ${arch} install_static tavpack_static)
    list(APPEND dist_targets dist_${arch})
    list(APPEND dist_tarballs tavrin-install-${INSTALLER_FILE_VERSION}-linux-${arch}.tar.gz)
    continue()
  endif()
  set(arguments -G ${CMAKE_GENERATOR} -DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM} -DCMAKE_BUILD_TYPE=Release
      -DINSTALLER_STATIC=ON -DINSTALLER_WERROR=${INSTALLER_WERROR} -DINSTALLER_TESTS=OFF -DINSTALLER_BENCH=OFF
      -DINSTALLER_DIST_ARCH=${arch} -DINSTALLER_DIST_DIR=${dist_dir})
  foreach(language C CXX)
    if(CMAKE_${language}_COMPILER_LAUNCHER)
      list(APPEND arguments -DCMAKE_${language}_COMPILER_LAUNCHER=${CMAKE_${language}_COMPILER_LAUNCHER})
    endif()
  endforeach()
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
    COMMAND ${CMAKE_COMMAND} --build ${arch_dir} --target ${arch_targets} --parallel ${INSTALLER_DIST_JOBS}
    COMMENT "Release build for ${arch}"
    USES_TERMINAL
    VERBATIM)
  add_dependencies(dist_${arch} crunch datagen tavpack)
  list(APPEND dist_targets dist_${arch})
  list(APPEND dist_tarballs tavrin-install-${INSTALLER_FILE_VERSION}-linux-${arch}.tar.gz)
endforeach()

add_custom_target(dist
  COMMAND ${CMAKE_COMMAND} -DDIR=${dist_dir} "-DFILES=${dist_tarballs}"
          -P ${CMAKE_SOURCE_DIR}/cmake/write_checksums.cmake
  COMMENT "Release tarballs and SHA256SUMS in ${dist_dir}"
  VERBATIM)
add_dependencies(dist ${dist_targets})
