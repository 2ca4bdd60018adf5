# Runs the catalogue generator on a malformed file: it must fail, say why on
# standard error and write nothing.
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${GENERATOR} ${DATA} ${OUT}
  RESULT_VARIABLE result ERROR_VARIABLE error)
if(result EQUAL 0)
  message(FATAL_ERROR "the generator accepted ${DATA}")
endif()
string(FIND "${error}" "${EXPECT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "expected \"${EXPECT}\" in the message, got: ${error}")
endif()
if(EXISTS ${OUT})
  message(FATAL_ERROR "the generator wrote ${OUT} for a malformed file")
endif()
