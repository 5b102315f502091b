# Runs a program (RUN: the command line as a list) and passes when it exits with 0 and its
# standard output holds EXPECT.
execute_process(COMMAND ${RUN} RESULT_VARIABLE status OUTPUT_VARIABLE output
                ERROR_VARIABLE errors)
message(STATUS "${output}")
if(NOT status EQUAL 0)
    message(FATAL_ERROR "exit status ${status}\n${errors}")
endif()
string(FIND "${output}" "${EXPECT}" found)
if(found EQUAL -1)
    message(FATAL_ERROR "the output lacks: ${EXPECT}")
endif()
