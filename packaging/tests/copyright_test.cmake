# The package's copyright file made by cmake/copyright.cmake: ours alone; ours with the text
# of our agreement taken from its source (copyright/agreement.cpp: its lines one space in,
# its empty lines and lines of spaces written " .", whatever follows its raw string left
# out); and both with the copyright file of a bundled library after them (its paragraphs
# moved under a folder, their spacing, brackets and semicolons as they were, a "Files:"
# inside a licence's text left alone). A source without the agreement, or ours naming no
# file under its licence, fails the build.
#
#   cmake -DSCRIPT=<copyright.cmake> -DDATA=<copyright/> -DWORK=<folder> -P copyright_test.cmake

file(MAKE_DIRECTORY "${WORK}")
set(failed FALSE)
function(expect_same want got)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${want}" "${got}"
                  RESULT_VARIABLE different)
  if(different)
    file(READ "${got}" text)
    message(SEND_ERROR "${got} differs from ${want}:\n${text}")
  endif()
endfunction()

foreach(way IN ITEMS alone agreement bundled)
  set(args -DOURS=${DATA}/ours -DOUTPUT=${WORK}/${way})
  set(want ${DATA}/ours)
  if(NOT way STREQUAL "alone")
    list(APPEND args -DAGREEMENT=${DATA}/agreement.cpp -DAGREEMENT_LICENSE=Ours-EULA)
    set(want ${DATA}/agreed)
  endif()
  if(way STREQUAL "bundled")
    list(APPEND args -DBUNDLED=${DATA}/theirs -DFOLDER=theirs
         "-DNOTE=/usr/lib/libtheirs.so is the library of their package:\nthe paragraphs under theirs/ are its copyright file.")
    set(want ${DATA}/merged)
  endif()
  file(REMOVE "${WORK}/${way}")
  execute_process(COMMAND ${CMAKE_COMMAND} ${args} -P ${SCRIPT} RESULT_VARIABLE status)
  if(status)
    message(SEND_ERROR "${SCRIPT} (${way}) failed: ${status}")
  else()
    expect_same("${want}" "${WORK}/${way}")
  endif()
endforeach()

file(WRITE "${WORK}/unclosed.cpp" "constexpr auto kDocument = R\"md(# Our Agreement\n\";\n")
file(WRITE "${WORK}/none.cpp" "constexpr auto kDocument = \"# Our Agreement\";\n")
foreach(case IN ITEMS "${WORK}/unclosed.cpp|Ours-EULA" "${WORK}/none.cpp|Ours-EULA"
                      "${DATA}/agreement.cpp|Theirs-EULA")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 source)
  list(GET case 1 licence)
  file(REMOVE "${WORK}/failed")
  execute_process(COMMAND ${CMAKE_COMMAND} -DOURS=${DATA}/ours -DAGREEMENT=${source}
                          -DAGREEMENT_LICENSE=${licence} -DOUTPUT=${WORK}/failed -P ${SCRIPT}
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status OR EXISTS "${WORK}/failed")
    message(SEND_ERROR "${SCRIPT} made a copyright file of ${source} under ${licence}")
  endif()
endforeach()
