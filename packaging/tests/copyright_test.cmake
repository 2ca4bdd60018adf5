# The package's copyright file made by cmake/copyright.cmake, both ways: ours alone, and
# ours with the copyright file of a bundled library after it (copyright/: its paragraphs
# moved under a folder, their spacing, brackets and semicolons as they were, a "Files:"
# inside a licence's text left alone).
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

foreach(way IN ITEMS alone bundled)
  set(args -DOURS=${DATA}/ours -DOUTPUT=${WORK}/${way})
  set(want ${DATA}/ours)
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
