# Third-party libraries: installed on the machine (zlib, GoogleTest sources) or fetched and
# unpacked by scripts/setup.sh (expat). Nothing of them is kept in the repository.

# zlib from Debian's mingw package, linked statically (the import library would need zlib1.dll).
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

# expat 2.5.0 from Debian's source package, built as a static library with wide XML_Char.
set(KESTRUM_EXPAT_SOURCE_DIR "" CACHE PATH "expat source folder (the one holding expat's CMakeLists.txt)")
if(NOT KESTRUM_EXPAT_SOURCE_DIR AND EXISTS ${CMAKE_BINARY_DIR}/deps/expat-path)
    file(STRINGS ${CMAKE_BINARY_DIR}/deps/expat-path KESTRUM_EXPAT_SOURCE_DIR LIMIT_COUNT 1)
endif()
if(NOT EXISTS "${KESTRUM_EXPAT_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "expat sources not found; run scripts/setup.sh first")
endif()
set(EXPAT_CHAR_TYPE wchar_t CACHE STRING "" FORCE)
set(EXPAT_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(EXPAT_BUILD_TOOLS OFF CACHE BOOL "" FORCE)
set(EXPAT_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(EXPAT_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(EXPAT_BUILD_DOCS OFF CACHE BOOL "" FORCE)
set(EXPAT_BUILD_FUZZERS OFF CACHE BOOL "" FORCE)
set(EXPAT_BUILD_PKGCONFIG OFF CACHE BOOL "" FORCE)
set(EXPAT_ENABLE_INSTALL OFF CACHE BOOL "" FORCE)
add_subdirectory(${KESTRUM_EXPAT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/expat EXCLUDE_FROM_ALL)
# expat does not hand its character-type settings to the code that includes it.
target_compile_definitions(expat INTERFACE XML_UNICODE XML_UNICODE_WCHAR_T XML_STATIC)

# GoogleTest from Debian's source package.
set(KESTRUM_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${KESTRUM_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
