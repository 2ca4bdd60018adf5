# V8 10.2 from Debian's libnode108 and the headers of libnode-dev: installed in /usr, or
# unpacked into .libnode/ of the checkout by scripts/bootstrap.d/v8.sh where nodejs comes
# from elsewhere. No other include/node is ever taken: a foreign nodejs puts V8 11.3
# headers there, which do not match the library.
# ORVANE_V8_LOCAL says which: the unpacked copy is installed beside the modules
# (plugin-host/CMakeLists.txt), the system's is used from where it is.
set(local_prefix ${CMAKE_SOURCE_DIR}/.libnode/usr)
if(EXISTS ${local_prefix}/include/node/v8-version.h)
  set(ORVANE_V8_LOCAL ON CACHE INTERNAL "V8 from .libnode/")
  set(ORVANE_V8_INCLUDE ${local_prefix}/include/node)
  set(ORVANE_V8_LIBDIR ${local_prefix}/lib/x86_64-linux-gnu)
else()
  set(ORVANE_V8_LOCAL OFF CACHE INTERNAL "V8 from .libnode/")
  set(ORVANE_V8_INCLUDE /usr/include/node)
  set(ORVANE_V8_LIBDIR /usr/lib/x86_64-linux-gnu)
endif()
set(ORVANE_V8_LIBRARY ${ORVANE_V8_LIBDIR}/libnode.so.108)

if(NOT EXISTS ${ORVANE_V8_INCLUDE}/v8-version.h OR NOT EXISTS ${ORVANE_V8_LIBRARY})
  message(FATAL_ERROR "V8 10.2 (libnode108 + libnode-dev) not found; run scripts/bootstrap")
endif()
file(STRINGS ${ORVANE_V8_INCLUDE}/v8-version.h v8_version_lines REGEX "define V8_(MAJOR|MINOR)_VERSION")
string(REGEX MATCH "V8_MAJOR_VERSION ([0-9]+)" _ "${v8_version_lines}")
set(v8_major ${CMAKE_MATCH_1})
string(REGEX MATCH "V8_MINOR_VERSION ([0-9]+)" _ "${v8_version_lines}")
set(v8_minor ${CMAKE_MATCH_1})
if(NOT "${v8_major}.${v8_minor}" STREQUAL "10.2")
  message(FATAL_ERROR "${ORVANE_V8_INCLUDE}/v8-version.h is V8 ${v8_major}.${v8_minor}, not 10.2")
endif()

add_library(orvane_v8 INTERFACE)
# The headers are third-party: no warnings from them.
target_include_directories(orvane_v8 SYSTEM INTERFACE ${ORVANE_V8_INCLUDE})
# Linked by its full path, the library's folder goes into the build tree's run path and
# never into an installed file's (CMake replaces it at install).
target_link_libraries(orvane_v8 INTERFACE ${ORVANE_V8_LIBRARY})
if(ORVANE_SANITIZE)
  # V8 is built without RTTI, and libnode's calls into libstdc++'s inline shared_ptr code
  # bind to the copies in our binaries: UBSan's vptr check would flag V8's own objects
  # there. Code that links V8 is built without that one check.
  set(ORVANE_V8_NO_VPTR -fno-sanitize=vptr)
endif()
add_library(orvane::v8 ALIAS orvane_v8)
