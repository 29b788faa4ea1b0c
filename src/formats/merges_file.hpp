// Merges files: one "{left} {right} => {frequency}\n" line per merge, no header.
//
// Reading splits lines at line feeds (a carriage return before one belongs to the ending),
// numbers them from 0, skips blank ones, takes the frequency after the last " => " (0 when it is
// not a signed 64-bit number) and needs exactly two whitespace-separated tokens before it.
// Tokens holding non-ASCII whitespace are written with escapes, so every token reads back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bpe/token_text.hpp"
#include "bpe/units.hpp"
#include "util/error.hpp"

namespace vellum {

// How the lines are laid out: "{left} {right} => {frequency}" without a header (the files
// models save), or a "#version: 0.2" first line and bare "{left} {right}" pairs (the merges.txt
// of other byte-level tools; reading skips a first line that starts with "#version").
enum class MergesLayout { Frequencies, Versioned };

template <class Unit>
struct MergeLine {
  Token<Unit> left;
  Token<Unit> right;
  std::int64_t frequency;
};

// The file's content: one line per merge.
template <class Unit>
[[nodiscard]] std::string merges_file_text(FileFormat format, std::span<const MergeLine<Unit>> merges,
                                           MergesLayout layout = MergesLayout::Frequencies);

// Writes merges_file_text to `path` all or nothing (Io error on failure).
template <class Unit>
[[nodiscard]] Result<void> write_merges_file(const std::string& path, FileFormat format,
                                             std::span<const MergeLine<Unit>> merges,
                                             MergesLayout layout = MergesLayout::Frequencies);

// Io for the file and for text that is not UTF-8; MergeTxt "main parts is not 2" with the
// zero-based line number; token-text errors (a character that is not allowed followed by " at
// line L column C" of its token, both 1-based). Nothing partial is returned.
template <class Unit>
[[nodiscard]] Result<std::vector<MergeLine<Unit>>> read_merges_file(
    const std::string& path, FileFormat format, MergesLayout layout = MergesLayout::Frequencies);

// Every token of the merges of a Unicode model must be canonical content (is_canonical_content),
// as its vocabulary's tokens must: a token that reads back as another would pair the wrong
// tokens. The first that is not is InvalidBpeModel naming it. Byte merges always pass.
[[nodiscard]] Result<void> check_canonical_merges(std::span<const MergeLine<std::uint8_t>> merges);
[[nodiscard]] Result<void> check_canonical_merges(std::span<const MergeLine<Character>> merges);

}  // namespace vellum
