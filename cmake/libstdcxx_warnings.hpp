// Read first by every C++ file of ours (ORVANE_WARNINGS in OrvaneTargets.cmake), so that
// these libstdc++ headers are read here, before anything else includes them, with a
// warning off for their own lines alone; our code keeps both warnings.
// - GCC 12, optimising, warns of overlapping copies inside std::string's code
//   (char_traits.h, basic_string.tcc) wherever it inlines an assignment or a concatenation
//   of a string literal: a false positive of the library's headers, not of our calls.
// - clang warns that std::stable_sort of libstdc++ 12 (stl_tempbuf.h) calls the deprecated
//   std::get_temporary_buffer.
#ifndef ORVANE_LIBSTDCXX_WARNINGS_HPP
#define ORVANE_LIBSTDCXX_WARNINGS_HPP
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
#include <algorithm>
#include <memory>
#pragma clang diagnostic pop
#elif defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#include <string>
#pragma GCC diagnostic pop
#endif
#endif
