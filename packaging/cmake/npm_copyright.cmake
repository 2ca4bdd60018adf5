# orvane_npm_copyright(<output> <ours>): our copyright file with a paragraph after it for each
# npm package built into the program: the tree-sitter runtime and the grammars (their C
# sources and queries, see preview-text/cmake/Grammars.cmake), which are the dependencies of
# package.json named tree-sitter. Each paragraph names the holders its licence file names
# and carries that file's text, or where Debian keeps the text of a common licence. Written
# only when it changes.
function(orvane_npm_copyright output ours)
  set(modules ${CMAKE_SOURCE_DIR}/node_modules)
  set(common_licences Apache-2.0 GPL-2 GPL-3 LGPL-2.1 LGPL-3 MPL-2.0)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${ours} ${CMAKE_SOURCE_DIR}/package.json ${CMAKE_SOURCE_DIR}/package-lock.json)
  file(READ ${ours} text)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  file(READ ${CMAKE_SOURCE_DIR}/package.json manifest)
  string(JSON count LENGTH "${manifest}" dependencies)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name MEMBER "${manifest}" dependencies ${i})
    if(NOT name MATCHES "tree-sitter")
      continue()
    endif()
    set(dir ${modules}/${name})
    file(READ ${dir}/package.json package)
    string(JSON licence GET "${package}" license)
    string(JSON version GET "${package}" version)
    # The copyright format's name of the MIT licence.
    if(licence STREQUAL "MIT")
      set(licence Expat)
    endif()
    file(GLOB licence_file ${dir}/LICENSE ${dir}/LICENSE.* ${dir}/LICENCE ${dir}/COPYING)
    list(LENGTH licence_file found)
    if(NOT found EQUAL 1)
      message(FATAL_ERROR "node_modules/${name} has no one licence file: ${licence_file}")
    endif()
    file(STRINGS ${licence_file} holders ENCODING UTF-8 REGEX "^[ \t]*Copyright (\\([cC]\\)|©)")
    list(TRANSFORM holders REPLACE "^[ \t]*Copyright (\\([cC]\\)|©)[ \t]*" "")
    if(NOT holders)
      set(holders "the authors of ${name}")
    endif()
    list(JOIN holders "\n " holders)
    if(licence IN_LIST common_licences)
      # Debian keeps the text of these licences in base-files.
      string(CONCAT licence_text " On Debian systems the complete text of this licence is in\n"
             " /usr/share/common-licenses/${licence}.")
    else()
      file(READ ${licence_file} licence_text)
      string(REGEX REPLACE "\n+$" "" licence_text "${licence_text}")
      string(REGEX REPLACE "\r" "" licence_text "${licence_text}")
      # Each line one space in, an empty one written " .".
      string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" licence_text "${licence_text}")
      string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" licence_text "${licence_text}")
      string(REPLACE "\n" "\n " licence_text " ${licence_text}")
    endif()
    string(APPEND text "\n\nFiles: node_modules/${name}/*\nCopyright: ${holders}\n"
           "License: ${licence}\n${licence_text}\nComment: ${name} ${version} from npm.")
  endforeach()
  file(CONFIGURE OUTPUT ${output} CONTENT "${text}\n" @ONLY)
endfunction()
