# Conventions shared by every library folder.
#
#   orvane_library(<name> [DEPS <targets>...] [PRIVATE_DEPS <targets>...])
#     <folder>/src/**/*.cpp -> target orvane_<name>, alias orvane::<name>;
#     <folder>/include is the public include root. A folder without sources is
#     an error: a header-only library is declared INTERFACE where it is defined.
#
#   orvane_tests(<name> [DEPS <targets>...])
#     <folder>/tests/*.cpp             -> <name>_tests (unit)
#     <folder>/tests/integration/*.cpp -> <name>_integration_tests, label "integration"

# Source names that the compiler writes into the code (assertions, Qt's signal locations)
# are relative to the checkout, so that no built program names the folder it was built in.
# The build tree's own rule comes last: it lies inside the source tree, and GCC takes the
# last rule that matches.
# Targets that set their own options (the grammars) take ORVANE_PATH_MAP_FLAGS themselves.
set(ORVANE_PATH_MAP_FLAGS "-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=" "-fmacro-prefix-map=${CMAKE_BINARY_DIR}/=")
add_compile_options(${ORVANE_PATH_MAP_FLAGS})

if(ORVANE_FUZZ)
  # Every library is instrumented for libFuzzer's coverage; the fuzz binaries link it.
  set(ORVANE_SANITIZE ON)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(ORVANE_SANITIZE)
  set(ORVANE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${ORVANE_SANITIZER_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()

if(ORVANE_FUZZ)
  # As for code that links V8 (plugin-host/cmake/V8.cmake): libnode's calls into the
  # inline shared_ptr code may bind to any copy in a fuzz binary, so none has the check.
  add_compile_options(-fno-sanitize=vptr)
endif()

# Modules opened at run time must resolve every symbol themselves, except in the fuzz build:
# there clang's sanitizer and coverage runtimes live in the executable that opens them.
if(ORVANE_FUZZ)
  set(ORVANE_MODULE_LINK_OPTIONS "")
else()
  set(ORVANE_MODULE_LINK_OPTIONS "LINKER:--no-undefined")
endif()

# The warnings of our own code, libraries, programs, modules, tests, benches and fuzz targets
# alike; third-party code (the tree-sitter runtime and grammars) is built with -w instead.
# A C++ file reads libstdcxx_warnings.hpp first, which silences what libstdc++'s own headers
# warn of there. A warning fails the build, so that a new one cannot land unseen;
# -DORVANE_WERROR=OFF lets a compiler that warns of more than ours build all the same.
option(ORVANE_WERROR "Warnings in our own code fail the build" ON)
set(ORVANE_WARNINGS -Wall -Wextra -Wno-unused-parameter
    "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/libstdcxx_warnings.hpp>")
if(ORVANE_WERROR)
  list(APPEND ORVANE_WARNINGS -Werror)
endif()
set(ORVANE_TEST_TIMEOUT 300 CACHE STRING "Per-test timeout in seconds")

function(orvane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  set(target orvane_${name})
  if(NOT sources)
    message(FATAL_ERROR "orvane_library(${name}): no sources under ${CMAKE_CURRENT_SOURCE_DIR}/src")
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  target_compile_options(${target} PRIVATE ${ORVANE_WARNINGS})
  add_library(orvane::${name} ALIAS ${target})
endfunction()

function(orvane_add_test_executable exe label)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${exe} ${ARG_SOURCES})
  target_link_libraries(${exe} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_compile_options(${exe} PRIVATE ${ORVANE_WARNINGS})
  set(props TIMEOUT ${ORVANE_TEST_TIMEOUT})
  if(label)
    list(APPEND props LABELS ${label})
  endif()
  # The prefix lets `ctest -R <lib>` pick one library's tests.
  gtest_discover_tests(${exe}
    TEST_PREFIX "${exe}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

function(orvane_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  set(deps orvane::${name} ${ARG_DEPS})
  file(GLOB unit CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(unit)
    orvane_add_test_executable(${name}_tests "" SOURCES ${unit} DEPS ${deps})
  endif()
  file(GLOB integ CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/integration/*.cpp)
  if(integ)
    orvane_add_test_executable(${name}_integration_tests integration SOURCES ${integ} DEPS ${deps})
  endif()
endfunction()
