cmake_policy(SET CMP0057 NEW)
# Reads kestrum.dll's PE headers on the build machine: an x86-64 image that imports system
# DLLs only (the C and C++ runtimes are linked in) and exports exactly the names of the .def
# file, undecorated.
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${DLL}")
endif()
if(NOT dump MATCHES "file format pei-x86-64")
    message(FATAL_ERROR "not an x86-64 PE image")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
set(allowed kernel32.dll msvcrt.dll advapi32.dll user32.dll version.dll wintrust.dll crypt32.dll
    sfc.dll sfc_os.dll shell32.dll ole32.dll ntdll.dll)
foreach(entry IN LISTS imports)
    string(REPLACE "DLL Name: " "" name "${entry}")
    string(STRIP "${name}" name)
    string(TOLOWER "${name}" lower)
    if(NOT lower IN_LIST allowed)
        message(FATAL_ERROR "kestrum.dll imports ${name}, which is not a system DLL")
    endif()
endforeach()

file(STRINGS ${DEF} def_lines)
set(expected "")
foreach(line IN LISTS def_lines)
    if(line MATCHES "^[ \t]+([A-Za-z_0-9]+)[ \t]*$")
        list(APPEND expected ${CMAKE_MATCH_1})
    endif()
endforeach()
list(SORT expected)

# The export name table: "[ordinal] name" lines after "[Ordinal/Name Pointer] Table".
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[ 0-9]+\\] [^\n]+\n)+)" table "${dump}")
# Brackets would upset CMake's list splitting: turn "[   3] NAME" into "<   3> NAME" first.
string(REPLACE "[" "<" table_lines "${CMAKE_MATCH_1}")
string(REPLACE "]" ">" table_lines "${table_lines}")
string(REGEX MATCHALL "> [^\n]+" names "${table_lines}")
set(exported "")
foreach(entry IN LISTS names)
    string(REGEX REPLACE "^> " "" name "${entry}")
    list(APPEND exported ${name})
endforeach()
list(SORT exported)
if(NOT exported STREQUAL expected)
    message(FATAL_ERROR "exports differ from kestrum.def:\n  exported: ${exported}\n  expected: ${expected}")
endif()
message(STATUS "kestrum.dll: ${imports}; exports: ${exported}")
