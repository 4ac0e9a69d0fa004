# The tools that run while building: crunch (the header art), datagen (the demo package's data files)
# and tavpack (the demo archive). A cross build cannot run the ones it makes, so it runs those of a
# native build of this project, whose build directory INSTALLER_HOST_TOOLS_DIR names.
# Sets INSTALLER_CRUNCH, INSTALLER_DATAGEN and INSTALLER_TAVPACK to the programs to run.
if(CMAKE_CROSSCOMPILING)
  set(INSTALLER_HOST_TOOLS_DIR "" CACHE PATH
      "A native build of this project whose crunch, datagen and tavpack run here")
  foreach(tool crunch datagen tavpack)
    string(TOUPPER ${tool} name)
    set(INSTALLER_${name} ${INSTALLER_HOST_TOOLS_DIR}/tools/${tool}/${tool})
    if(NOT EXISTS ${INSTALLER_${name}})
      message(FATAL_ERROR "A cross build runs the build machine's ${tool}: build a native tree first and name it "
                          "with -DINSTALLER_HOST_TOOLS_DIR=<its build directory> (${INSTALLER_${name}} is missing)")
    endif()
  endforeach()
else()
  set(INSTALLER_CRUNCH $<TARGET_FILE:crunch>)
  set(INSTALLER_DATAGEN $<TARGET_FILE:datagen>)
  set(INSTALLER_TAVPACK $<TARGET_FILE:tavpack>)
endif()
