// A hand-written matcher for the default word pattern
//   '(?:[sdmt]|ll|ve|re)| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
// giving exactly the regular-expression engine's matches, several times faster.
// Character classes come from the engine itself (char_classes.hpp).
#pragma once

#include <cstddef>
#include <string_view>

namespace vellum {

// The default word pattern.
inline constexpr std::string_view kDefaultPattern =
    R"('(?:[sdmt]|ll|ve|re)| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

namespace default_scanner_detail {

// The end of the match that starts at `start` (< text.size(), a character boundary), computed
// byte by byte, and with runs of ASCII measured by blocks (needs ascii_runs_vectorised()); both
// give the same ends on every text. Every position starts a match: the pattern covers all text.
std::size_t match_end_bytewise(std::string_view text, std::size_t start);
std::size_t match_end_vectorised(std::string_view text, std::size_t start);

}  // namespace default_scanner_detail

}  // namespace vellum
