# The package's copyright file: ours, and when the package carries a library of another
# package, that package's copyright file after it. Every paragraph of the other file but its
# header comes over, its Files patterns moved under FOLDER/, so that they say which source
# they were written for and none of them (its "Files: *" above all) claims ours.
#
# Our own licence is the agreement the program shows before its first use: its text is
# taken from the program's source, where it is the raw string R"md(...)md", and closes our
# part of the file as a stand-alone License paragraph, so that the two never differ.
#
#   cmake -DOURS=<file> [-DAGREEMENT=<source> -DAGREEMENT_LICENSE=<short name>]
#         [-DBUNDLED=<file> -DFOLDER=<name> -DNOTE=<text>] -DOUTPUT=<file>
#         -P copyright.cmake
#
# NOTE goes into our header's Comment: which file of the package is the library.

file(READ "${OURS}" text)
string(REGEX REPLACE "\n+$" "" text "${text}")
if(AGREEMENT)
  if(NOT text MATCHES "\nLicense: ${AGREEMENT_LICENSE}(\n|$)")
    message(FATAL_ERROR "${OURS} names no file under the licence ${AGREEMENT_LICENSE}")
  endif()
  file(READ "${AGREEMENT}" source)
  set(open "R\"md(")
  string(FIND "${source}" "${open}" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${AGREEMENT} holds no ${open}")
  endif()
  string(LENGTH "${open}" length)
  math(EXPR start "${start} + ${length}")
  string(SUBSTRING "${source}" ${start} -1 agreement)
  string(FIND "${agreement}" ")md\"" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "${AGREEMENT} does not close its ${open}")
  endif()
  string(SUBSTRING "${agreement}" 0 ${end} agreement)
  string(REPLACE "\r" "" agreement "${agreement}")
  string(REGEX REPLACE "[ \t]+\n" "\n" agreement "${agreement}")
  string(REGEX REPLACE "^\n+" "" agreement "${agreement}")
  string(REGEX REPLACE "[ \t\n]+$" "" agreement "${agreement}")
  if(agreement STREQUAL "")
    message(FATAL_ERROR "${AGREEMENT}'s agreement is empty")
  endif()
  # Each line one space in, an empty one written " ." (twice, for empty lines in a row).
  string(REPLACE "\n\n" "\n.\n" agreement "${agreement}")
  string(REPLACE "\n\n" "\n.\n" agreement "${agreement}")
  string(REPLACE "\n" "\n " agreement " ${agreement}")
  string(APPEND text "\n\nLicense: ${AGREEMENT_LICENSE}\n${agreement}")
endif()
if(BUNDLED)
  file(READ "${BUNDLED}" bundled)
  # Paragraphs are parted by blank lines; a field's own empty lines are written " .".
  string(REGEX REPLACE "\n[ \t]*\n[ \t\n]*" "\n\n" bundled "${bundled}")
  string(REGEX REPLACE "\n+$" "" bundled "${bundled}")
  string(FIND "${bundled}" "\n\n" end_of_header)
  if(end_of_header EQUAL -1 OR NOT bundled MATCHES "^Format: ")
    message(FATAL_ERROR "${BUNDLED} is not a machine-readable copyright file")
  endif()
  math(EXPR start "${end_of_header} + 2")
  string(SUBSTRING "${bundled}" ${start} -1 bundled)

  # Each pattern of a Files field, on its first line or its continuation lines: the spaces
  # stay as they were.
  # A list's items are the lines: its separator and brackets, which would join lines, are
  # put back after.
  string(REPLACE ";" "<semicolon>" bundled "${bundled}")
  string(REPLACE "[" "<open>" bundled "${bundled}")
  string(REPLACE "]" "<close>" bundled "${bundled}")
  string(REPLACE "\n" ";" lines "${bundled}")
  set(moved "")
  set(in_files FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^Files:(.*)$")
      set(in_files TRUE)
      string(REGEX REPLACE "([ \t])([^ \t])" "\\1${FOLDER}/\\2" patterns "${CMAKE_MATCH_1}")
      set(line "Files:${patterns}")
    elseif(in_files AND line MATCHES "^[ \t]")
      string(REGEX REPLACE "([ \t])([^ \t])" "\\1${FOLDER}/\\2" line "${line}")
    else()
      set(in_files FALSE)
    endif()
    string(APPEND moved "${line}\n")
  endforeach()
  string(REPLACE "<semicolon>" ";" moved "${moved}")
  string(REPLACE "<open>" "[" moved "${moved}")
  string(REPLACE "<close>" "]" moved "${moved}")

  # Our header says what the moved paragraphs are about.
  string(FIND "${text}" "\n\n" end_of_ours)
  string(SUBSTRING "${text}" 0 ${end_of_ours} header)
  string(SUBSTRING "${text}" ${end_of_ours} -1 rest)
  string(REPLACE "\n" "\n " note " ${NOTE}")
  set(text "${header}\nComment:${note}${rest}\n\n${moved}")
endif()
string(REGEX REPLACE "\n+$" "" text "${text}")
string(APPEND text "\n")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
