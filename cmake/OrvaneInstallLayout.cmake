# Where the installed program finds what it reads at run time, and the build tree laid out
# the same way.
#
# The program finds its modules and helper programs in one folder, ${CMAKE_INSTALL_LIBDIR}/orvane,
# and its read-only data in ${CMAKE_INSTALL_DATADIR}/orvane, both relative to the folder of its
# own binary as the install layout says: "../lib/x86_64-linux-gnu/orvane" for prefix /usr on
# Debian, "../lib/orvane" for /usr/local. The build tree puts its modules at that place from the
# folder of its own program (app/), so the program runs from the build tree by the same rule and
# names no absolute path of the build.
#
# The build's other programs (tests, benches, fuzz targets, tools) sit elsewhere and are never
# installed: orvane_link_build_tree_run_time_dir() links the build tree's folder into every one
# of them, and only into them (see platform/build_tree/).
#
#   ORVANE_RUN_TIME_DIR_FROM_BIN   the module folder relative to the binary's folder
#   ORVANE_DATA_DIR_FROM_BIN       the data folder relative to the binary's folder
#   ORVANE_PROGRAM_BUILD_DIR       where the build tree's program is made
#   ORVANE_RUN_TIME_BUILD_DIR      where the build tree's modules and helpers are made
#   ORVANE_RUN_TIME_INSTALL_DIR    the module folder as an install() destination
#   ORVANE_METAINFO_ID             the program's AppStream id

include(GNUInstallDirs)

# The AppStream id: share/metainfo/<id>.metainfo.xml (app/assets/).
set(ORVANE_METAINFO_ID io.github.orvane.Orvane)

file(RELATIVE_PATH ORVANE_RUN_TIME_DIR_FROM_BIN
     ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/orvane)
file(RELATIVE_PATH ORVANE_DATA_DIR_FROM_BIN
     ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/orvane)
set(ORVANE_RUN_TIME_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/orvane)

set(ORVANE_PROGRAM_BUILD_DIR ${CMAKE_BINARY_DIR}/app)
get_filename_component(ORVANE_RUN_TIME_BUILD_DIR
                       "${ORVANE_PROGRAM_BUILD_DIR}/${ORVANE_RUN_TIME_DIR_FROM_BIN}" ABSOLUTE)
string(FIND "${ORVANE_RUN_TIME_BUILD_DIR}/" "${CMAKE_BINARY_DIR}/" at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR "The install layout puts the modules at ${ORVANE_RUN_TIME_DIR_FROM_BIN} "
          "from the program's folder, which leaves the build tree; choose a "
          "CMAKE_INSTALL_LIBDIR closer to CMAKE_INSTALL_BINDIR.")
endif()

# The install target (and CPack's) installs what the build made; `make install` and
# `make package` build what they install first, not the tests and benches.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# Marks programs that are installed: they never get the build tree's folder.
function(orvane_installed_program target)
  set_property(TARGET ${target} PROPERTY ORVANE_INSTALLED TRUE)
endfunction()

# Puts a module or helper program where the build tree's program looks for it.
function(orvane_run_time_file target)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${ORVANE_RUN_TIME_BUILD_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${ORVANE_RUN_TIME_BUILD_DIR})
endfunction()

# A module the program opens at run time: warnings on, only what it exports visible, every
# symbol resolved by itself, put where the program looks for it and installed there.
function(orvane_run_time_module target)
  target_compile_options(${target} PRIVATE ${ORVANE_WARNINGS})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden)
  target_link_options(${target} PRIVATE ${ORVANE_MODULE_LINK_OPTIONS})
  orvane_run_time_file(${target})
  install(TARGETS ${target} LIBRARY DESTINATION ${ORVANE_RUN_TIME_INSTALL_DIR})
endfunction()

function(orvane_collect_executables dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    orvane_collect_executables(${subdir} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Called once, after every folder: each program of the build that is not installed gets the
# build tree's module folder.
function(orvane_link_build_tree_run_time_dir)
  orvane_collect_executables(${CMAKE_SOURCE_DIR} programs)
  foreach(target IN LISTS programs)
    get_target_property(installed ${target} ORVANE_INSTALLED)
    if(NOT installed)
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:orvane_build_tree_run_time_dir>)
    endif()
  endforeach()
endfunction()
