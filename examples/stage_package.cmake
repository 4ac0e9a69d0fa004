# Stages the demo package: the files under package/ as they are (execute bits kept), and every
# data/<SECTION>/<name>.txt description turned into the binary file <SECTION>/<name> by datagen.
# Run with: cmake -DSOURCE_DIR=... -DSTAGE_DIR=... -DDATAGEN=... -P stage_package.cmake
file(REMOVE_RECURSE ${STAGE_DIR})
file(COPY ${SOURCE_DIR}/package/ DESTINATION ${STAGE_DIR} USE_SOURCE_PERMISSIONS)
file(GLOB_RECURSE descriptions RELATIVE ${SOURCE_DIR}/data ${SOURCE_DIR}/data/*.txt)
foreach(description ${descriptions})
  string(REGEX REPLACE "\\.txt$" "" output ${description})
  get_filename_component(section_dir ${STAGE_DIR}/${output} DIRECTORY)
  file(MAKE_DIRECTORY ${section_dir})  # a section may hold only generated files
  execute_process(COMMAND ${DATAGEN} ${SOURCE_DIR}/data/${description} ${STAGE_DIR}/${output}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "datagen failed on ${description}")
  endif()
endforeach()
