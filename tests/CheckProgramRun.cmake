# Runs a program (RUN: the command line as a list) and passes when it exits with STATUS (0 when
# not given) and its standard output holds each text of EXPECT (texts separated by "|").
execute_process(COMMAND ${RUN} RESULT_VARIABLE status OUTPUT_VARIABLE output
                ERROR_VARIABLE errors)
message(STATUS "${output}")
if(NOT DEFINED STATUS)
    set(STATUS 0)
endif()
if(NOT status EQUAL STATUS)
    message(FATAL_ERROR "exit status ${status}, expected ${STATUS}\n${errors}")
endif()
string(REPLACE "|" ";" expected "${EXPECT}")
foreach(text IN LISTS expected)
    string(FIND "${output}" "${text}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "the output lacks: ${text}")
    endif()
endforeach()
