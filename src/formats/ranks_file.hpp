// Ranks files: one "{base64 of the token's bytes} {rank}\n" line per token, in rank order, no
// merges. The ranks are the token ids.
//
// Reading splits the content at whitespace into (token, rank) pairs line by line and skips blank
// lines; the base64 is the standard alphabet with its padding, the rank a decimal below 2^32 - 1.
// A token given twice (even spelled otherwise: bits left over in the last character are ignored)
// and a rank given to two tokens are refused: either would leave a rank that decodes to nothing.
#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <utility>

#include "bpe/id_tokens.hpp"
#include "util/error.hpp"

namespace vellum {

// Io for the file; Format for a line that is not "base64 rank" or repeats a token, naming the
// line, and for a rank given twice; Interrupted once `stop` is requested. The tokens are
// returned in rank order. Nothing partial is returned.
[[nodiscard]] Result<IdTokens<std::uint8_t>> read_ranks_file(const std::string& path,
                                                             const std::stop_token& stop = {});

// Writes the entries, given in ascending id order, through a temporary file that replaces
// `path` when complete.
[[nodiscard]] Result<void> write_ranks_file(const std::string& path,
                                            std::span<const std::pair<Idx, Token<std::uint8_t>>> entries);

}  // namespace vellum
