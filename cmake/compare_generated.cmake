# Runs GENERATOR and fails unless its output is byte for byte the file
# COMMITTED: generated data is never edited by hand, nor left behind when its
# generator changes.
execute_process(COMMAND ${GENERATOR} OUTPUT_VARIABLE generated RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed with status ${status}")
endif()
file(READ ${COMMITTED} committed)
if(NOT generated STREQUAL committed)
  message(FATAL_ERROR "${COMMITTED} is not what ${GENERATOR} writes now; regenerate it:\n"
                      "  ${GENERATOR} > ${COMMITTED}")
endif()
message(STATUS "${COMMITTED} is what its generator writes")
