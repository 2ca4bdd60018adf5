# The tree-sitter runtime and the syntax grammars, built from the npm sources
# that scripts/bootstrap installs (`npm ci --ignore-scripts`). Only .c, .h and
# .scm files and tree-sitter.json are read there; no install script runs and no
# prebuilt binary is used.
#
# Output:
#   orvane_tree_sitter   the runtime (C11), optimised and without sanitizers: it
#                        is third-party code, and the highlight tests spend
#                        most of their time in it (a fuzz build instruments it);
#                        built from lib.c with two faults mended (below)
#   orvane_ts_<name>     one static library per grammar: parser.c and scanner.c,
#                        low optimisation, the sanitizers on scanner.c only,
#                        compiled in their own job pool so a 2-core machine is
#                        not swamped
#   orvane_scan_meter    what charges the scanners' reads to a parse's budget;
#                        every grammar's scan is built to go through it
#   orvane_grammars      the generated table of languages: names, file types,
#                        injection regex and the query texts

set(ORVANE_NODE_MODULES "${PROJECT_SOURCE_DIR}/node_modules")
set(ORVANE_TS_RUNTIME "${ORVANE_NODE_MODULES}/tree-sitter/vendor/tree-sitter/lib")
if(NOT EXISTS "${ORVANE_TS_RUNTIME}/src/lib.c")
  message(FATAL_ERROR "node_modules/tree-sitter is missing: run scripts/bootstrap (npm ci --ignore-scripts)")
endif()

# Optimisation of the generated parsers: their tables dominate the build, and
# lexing at -O1 is plenty for a preview.
set(ORVANE_GRAMMAR_FLAGS -O1 -g0 -w CACHE STRING "Compile flags of the tree-sitter grammars")
set(ORVANE_GRAMMAR_JOBS 2 CACHE STRING "Parallel compiles of tree-sitter grammars")
set_property(GLOBAL APPEND PROPERTY JOB_POOLS orvane_grammars=${ORVANE_GRAMMAR_JOBS})

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/package-lock.json")

# The grammars' external scanners are hand-written C walking the text byte by byte, where
# outside bytes most likely find a fault: the sanitizers of a test or fuzz build watch them
# too. A fuzz build also instruments the runtime (sanitizers) and the runtime and the
# generated parsers for the branches they take, so that the fuzzer is guided by how the text
# parses, not only by our code around it; only the scanners have their comparisons traced,
# which in the runtime's lexer made each character read a hundred times dearer.
set(ORVANE_SCANNER_FLAGS "")
set(ORVANE_RUNTIME_FLAGS -O2 -g0 -w ${ORVANE_PATH_MAP_FLAGS})
set(ORVANE_PARSER_FLAGS ${ORVANE_GRAMMAR_FLAGS} ${ORVANE_PATH_MAP_FLAGS})
if(ORVANE_SANITIZE)
  set(ORVANE_SCANNER_FLAGS ${ORVANE_SANITIZER_FLAGS} -g1)
endif()
if(ORVANE_FUZZ)
  set(branches -fsanitize-coverage=inline-8bit-counters,pc-table)
  list(APPEND ORVANE_SCANNER_FLAGS -fsanitize=fuzzer-no-link)
  # Grammars define their scanners' entry points as `f()`, which C takes as compatible with
  # the runtime's prototyped pointers; clang's check of calls through pointers does not.
  list(APPEND ORVANE_RUNTIME_FLAGS ${ORVANE_SANITIZER_FLAGS} -fno-sanitize=function -g1
       ${branches})
  list(APPEND ORVANE_PARSER_FLAGS ${branches})
endif()

# _orvane_runtime_copy(<file of lib/src> <dir> [<text> <replacement>]...): a copy of one of
# the runtime's files in <dir>, each text replaced, rewritten only when it changes. A text
# the file no longer holds stops the configuration. The texts are bracket arguments and may
# hold ';' (each is read as one argument, never as a list).
function(_orvane_runtime_copy file dir)
  set(from "${ORVANE_TS_RUNTIME}/src/${file}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${from}")
  file(READ "${from}" code)
  math(EXPR last "${ARGC} - 1")
  if(last GREATER 1)
    foreach(i RANGE 2 ${last} 2)
      math(EXPR j "${i} + 1")
      if(j GREATER last)
        message(FATAL_ERROR "runtime ${file}: a text without its replacement")
      endif()
      string(FIND "${code}" "${ARGV${i}}" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "runtime ${file} no longer holds: ${ARGV${i}}")
      endif()
      string(REPLACE "${ARGV${i}}" "${ARGV${j}}" code "${code}")
    endforeach()
  endif()
  set(written "")
  if(EXISTS "${dir}/${file}")
    file(READ "${dir}/${file}" written)
  endif()
  if(NOT written STREQUAL code)
    file(WRITE "${dir}/${file}" "${code}")
  endif()
endfunction()

# The runtime is lib.c, copied beside an edited query.c, which its #include "./query.c" then
# finds first (the other files it includes are found in the package); grammars/runtime.c
# builds that copy with one of the cursor's moves mended.
# query.c: when a query run has as many matches in progress as its limit and another needs
# room for its captures, it ends the one whose first capture comes first in the text, but
# over a range it passed over those whose captures all lie before the range: the elements
# around a range nested deeper than the limit's worth of matches held them all, and nothing
# in the range was captured. It now ends one of those first, as a run over the whole text
# would have ended them before reaching the range.
set(ORVANE_TS_EDITED "${CMAKE_CURRENT_BINARY_DIR}/runtime")
_orvane_runtime_copy(lib.c "${ORVANE_TS_EDITED}")
_orvane_runtime_copy(query.c "${ORVANE_TS_EDITED}"
  [=[    TSNode node = array_get(captures, state->consumed_capture_count)->node;
    if (
      ts_node_end_byte(node) <= self->start_byte ||
      point_lte(ts_node_end_point(node), self->start_point)
    ) {]=]
  [=[    TSNode node = array_get(captures, state->consumed_capture_count)->node;
    // Looking for a match to end, not for the next capture: one before the range too.
    if (is_definite && (
      ts_node_end_byte(node) <= self->start_byte ||
      point_lte(ts_node_end_point(node), self->start_point)
    )) {]=])
add_library(orvane_tree_sitter STATIC "${CMAKE_CURRENT_SOURCE_DIR}/grammars/runtime.c")
target_include_directories(orvane_tree_sitter SYSTEM PUBLIC "${ORVANE_TS_RUNTIME}/include"
                                              PRIVATE "${ORVANE_TS_EDITED}" "${ORVANE_TS_RUNTIME}/src")
target_compile_definitions(orvane_tree_sitter PRIVATE _POSIX_C_SOURCE=200112L _DEFAULT_SOURCE)
set_target_properties(orvane_tree_sitter PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
  COMPILE_OPTIONS "${ORVANE_RUNTIME_FLAGS}")

# The meter of the scanners' reads (src/highlight/scan_meter.h).
add_library(orvane_scan_meter STATIC "${CMAKE_CURRENT_SOURCE_DIR}/grammars/scan_meter.c")
target_include_directories(orvane_scan_meter PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src"
                                                     "${ORVANE_TS_RUNTIME}/src")
set_target_properties(orvane_scan_meter PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(orvane_scan_meter PRIVATE ${ORVANE_WARNINGS})

# A query path of tree-sitter.json is relative to the package; one that goes
# into node_modules resolves as node does: the package's own first, then the
# top-level one (npm may hoist it).
function(_orvane_resolve_query pkg_dir rel out)
  if(EXISTS "${pkg_dir}/${rel}")
    set(${out} "${pkg_dir}/${rel}" PARENT_SCOPE)
  elseif(rel MATCHES "^node_modules/(.*)$" AND EXISTS "${ORVANE_NODE_MODULES}/${CMAKE_MATCH_1}")
    set(${out} "${ORVANE_NODE_MODULES}/${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    message(FATAL_ERROR "grammar query ${rel} not found from ${pkg_dir}")
  endif()
endfunction()

# A member of tree-sitter.json that is a string or an array of strings, as a
# list; <out>_PRESENT tells whether the member is there at all.
function(_orvane_json_strings json member out)
  set(items)
  set(present ON)
  string(JSON type ERROR_VARIABLE err TYPE "${json}" "${member}")
  if(type STREQUAL "STRING")
    string(JSON one GET "${json}" "${member}")
    list(APPEND items "${one}")
  elseif(type STREQUAL "ARRAY")
    string(JSON n LENGTH "${json}" "${member}")
    if(n GREATER 0)
      math(EXPR last "${n} - 1")
      foreach(i RANGE ${last})
        string(JSON one GET "${json}" "${member}" ${i})
        list(APPEND items "${one}")
      endforeach()
    endif()
  else()
    set(present OFF)
  endif()
  set(${out} "${items}" PARENT_SCOPE)
  set(${out}_PRESENT ${present} PARENT_SCOPE)
endfunction()

# The query files a member names, resolved; a missing member falls back to
# the package's default file when it exists.
function(_orvane_query_list json pkg_dir member default out)
  _orvane_json_strings("${json}" "${member}" rels)
  if(NOT rels_PRESENT AND EXISTS "${pkg_dir}/${default}")
    set(rels "${default}")
  endif()
  set(files)
  foreach(rel IN LISTS rels)
    _orvane_resolve_query("${pkg_dir}" "${rel}" path)
    list(APPEND files "${path}")
  endforeach()
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# Query texts go into the table as raw string literals.
function(_orvane_query_source files out)
  set(text "")
  foreach(f IN LISTS files)
    file(READ "${f}" body)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${f}")
    string(APPEND text "${body}\n")
  endforeach()
  string(FIND "${text}" ")orvane_query\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "query text clashes with the literal delimiter: ${files}")
  endif()
  set(${out} "R\"orvane_query(${text})orvane_query\"" PARENT_SCOPE)
endfunction()

set(ORVANE_GRAMMAR_ENTRIES "")
set(ORVANE_GRAMMAR_DECLS "")
set(ORVANE_GRAMMAR_LIBS "")

# orvane_grammar(<name> <npm package> <folder of src/ inside the package>
#                [FIRST_PATTERN_WINS] [REPARSE_AFRESH]
#                [SCANNER <our wrapper of its scanner.c>]
#                [SCANNER_EDITS <text> <replacement>...])
# <name> is the grammar's C symbol suffix (tree_sitter_<name>) and matches the
# "name" of tree-sitter.json with '-' read as '_'. A package without a
# tree-sitter.json takes ours from grammars/<package basename>.json.
# FIRST_PATTERN_WINS: the query lists its specific patterns before the general
# ones, so on one node the earlier pattern is the one meant.
# REPARSE_AFRESH: the grammar's scanner tells a token by the symbols the parse
# state allows (which say what the token before it was), and the state after a
# reused node of an old tree allows others than the state a fresh parse lexes
# that token in: an edit gives another tree than a fresh parse, so the text is
# parsed afresh after every edit.
# SCANNER_EDITS: the package's scanner.c is built from a copy in which each text
# is replaced, for a fault inside a function a wrapper cannot reach; a text the
# scanner no longer holds stops the configuration. Neither text may hold a ';',
# which CMake reads as the end of a list item.
function(orvane_grammar name package folder)
  cmake_parse_arguments(ARG "FIRST_PATTERN_WINS;REPARSE_AFRESH" "SCANNER" "SCANNER_EDITS" ${ARGN})
  set(first_wins false)
  if(ARG_FIRST_PATTERN_WINS)
    set(first_wins true)
  endif()
  set(afresh false)
  if(ARG_REPARSE_AFRESH)
    set(afresh true)
  endif()
  set(pkg_dir "${ORVANE_NODE_MODULES}/${package}")
  get_filename_component(base "${package}" NAME)
  if(EXISTS "${pkg_dir}/tree-sitter.json")
    set(config_file "${pkg_dir}/tree-sitter.json")
  else()
    set(config_file "${CMAKE_CURRENT_SOURCE_DIR}/grammars/${base}.json")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${config_file}")
  file(READ "${config_file}" config)
  string(JSON count LENGTH "${config}" grammars)
  math(EXPR last "${count} - 1")

  set(entries "${ORVANE_GRAMMAR_ENTRIES}")
  set(built OFF)
  foreach(i RANGE ${last})
    string(JSON g GET "${config}" grammars ${i})
    string(JSON gname GET "${g}" name)
    string(REPLACE "-" "_" gname "${gname}")
    if(NOT gname STREQUAL name)
      continue()
    endif()
    _orvane_query_list("${g}" "${pkg_dir}" highlights "queries/highlights.scm" highlights)
    _orvane_query_list("${g}" "${pkg_dir}" injections "queries/injections.scm" injections)
    _orvane_json_strings("${g}" file-types file_types)
    list(JOIN file_types " " file_types)
    string(JSON regex ERROR_VARIABLE err GET "${g}" injection-regex)
    if(err)
      set(regex "")
    endif()
    set(files ${highlights} ${injections})
    list(TRANSFORM files REPLACE "^${ORVANE_NODE_MODULES}/" "")
    list(JOIN files " " files)
    _orvane_query_source("${highlights}" hl_src)
    _orvane_query_source("${injections}" inj_src)
    if(highlights)
      set(fn "tree_sitter_${name}")
      set(built ON)
    else()
      set(fn "nullptr")
    endif()
    string(APPEND entries
      "    {\"${name}\", ${fn}, ${first_wins}, ${afresh}, \"${file_types}\", R\"orvane_query(${regex})orvane_query\",\n"
      "     ${hl_src},\n     ${inj_src},\n     \"${files}\"},\n")
  endforeach()
  set(ORVANE_GRAMMAR_ENTRIES "${entries}" PARENT_SCOPE)

  # A grammar without a highlights query shows as plain text: not built.
  if(NOT built)
    return()
  endif()
  set(src "${pkg_dir}/${folder}/src")
  set(edited_dir "")
  if(ARG_SCANNER_EDITS)
    file(READ "${src}/scanner.c" code)
    set(edits ${ARG_SCANNER_EDITS})
    list(LENGTH edits count)
    math(EXPR odd "${count} % 2")
    if(odd)
      message(FATAL_ERROR "${package}: SCANNER_EDITS takes pairs of texts without ';'")
    endif()
    while(edits)
      list(POP_FRONT edits text replacement)
      string(FIND "${code}" "${text}" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "${package}: scanner.c no longer holds: ${text}")
      endif()
      string(REPLACE "${text}" "${replacement}" code "${code}")
    endwhile()
    # Found before the package's own by a wrapper's #include "scanner.c".
    set(edited_dir "${CMAKE_CURRENT_BINARY_DIR}/scanners/${name}")
    set(written "")
    if(EXISTS "${edited_dir}/scanner.c")
      file(READ "${edited_dir}/scanner.c" written)
    endif()
    if(NOT written STREQUAL code)
      file(WRITE "${edited_dir}/scanner.c" "${code}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${src}/scanner.c")
  endif()
  set(scanner "")
  if(ARG_SCANNER)
    set(scanner "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SCANNER}")
  elseif(edited_dir)
    set(scanner "${edited_dir}/scanner.c")
  elseif(EXISTS "${src}/scanner.c")
    set(scanner "${src}/scanner.c")
  endif()
  # The scan is renamed and called through the meter of its reads; under the address
  # sanitizer, the state is saved into a block of the runtime's buffer size first, where a
  # scanner writing past it is caught: the runtime's own buffer lies inside its parser.
  if(scanner)
    set(metered "${CMAKE_CURRENT_BINARY_DIR}/scanners/${name}_scanner.c")
    file(CONFIGURE OUTPUT "${metered}" @ONLY CONTENT [=[
// Generated by preview-text/cmake/Grammars.cmake: the @name@ scanner, its reads metered.
#define tree_sitter_@name@_external_scanner_scan orvane_@name@_scan_unmetered
#define tree_sitter_@name@_external_scanner_serialize orvane_@name@_serialize_unchecked
#include "@scanner@"
#undef tree_sitter_@name@_external_scanner_scan
#undef tree_sitter_@name@_external_scanner_serialize
#include <stdlib.h>
#include <string.h>
#include "highlight/scan_meter.h"

bool tree_sitter_@name@_external_scanner_scan(void* payload, TSLexer* lexer,
                                              const bool* valid_symbols) {
    return orvane_metered_scan(orvane_@name@_scan_unmetered, payload, lexer, valid_symbols);
}

#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_CHECK_STATE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_CHECK_STATE 1
#endif
#endif

unsigned tree_sitter_@name@_external_scanner_serialize(void* payload, char* buffer) {
#ifdef ORVANE_CHECK_STATE
    char* exact = malloc(TREE_SITTER_SERIALIZATION_BUFFER_SIZE);
    const unsigned length = orvane_@name@_serialize_unchecked(payload, exact);
    memcpy(buffer, exact, length < TREE_SITTER_SERIALIZATION_BUFFER_SIZE
                              ? length : TREE_SITTER_SERIALIZATION_BUFFER_SIZE);
    free(exact);
    return length;
#else
    return orvane_@name@_serialize_unchecked(payload, buffer);
#endif
}
]=])
    set(scanner "${metered}")
  endif()
  set(lib orvane_ts_${name})
  add_library(${lib} STATIC "${src}/parser.c" ${scanner})
  target_include_directories(${lib} PRIVATE ${edited_dir} "${src}" "${CMAKE_CURRENT_SOURCE_DIR}/src")
  set_target_properties(${lib} PROPERTIES
    C_STANDARD 11 C_EXTENSIONS OFF
    COMPILE_OPTIONS "${ORVANE_PARSER_FLAGS}"
    JOB_POOL_COMPILE orvane_grammars)
  if(scanner)
    target_link_libraries(${lib} PRIVATE orvane_scan_meter)
    if(ORVANE_SCANNER_FLAGS)
      set_source_files_properties("${scanner}" PROPERTIES COMPILE_OPTIONS "${ORVANE_SCANNER_FLAGS}")
    endif()
  endif()
  set(ORVANE_GRAMMAR_LIBS "${ORVANE_GRAMMAR_LIBS};${lib}" PARENT_SCOPE)
  set(ORVANE_GRAMMAR_DECLS "${ORVANE_GRAMMAR_DECLS}extern \"C\" const TSLanguage* tree_sitter_${name}(void);\n"
      PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/GrammarList.cmake)

set(table_in "${CMAKE_CURRENT_LIST_DIR}/grammar_table.cpp.in")
set(table "${CMAKE_CURRENT_BINARY_DIR}/grammar_table.cpp")
configure_file("${table_in}" "${table}" @ONLY)
add_library(orvane_grammars STATIC "${table}")
target_compile_options(orvane_grammars PRIVATE ${ORVANE_WARNINGS})
target_include_directories(orvane_grammars PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
target_link_libraries(orvane_grammars PUBLIC orvane_tree_sitter ${ORVANE_GRAMMAR_LIBS})
