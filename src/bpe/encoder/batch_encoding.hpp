// Encoding many texts in one call: the texts are cut into groups of similar size, the groups
// encoded in parallel, and the ids joined in text order into one array with the offsets of each
// text's ids. The result never depends on the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include "bpe/encoder/encoder.hpp"
#include "util/error.hpp"

namespace vellum {

struct BatchIds {
  TokenIds ids;
  // Text i has ids[offsets[i]:offsets[i + 1]]; one more offset than texts.
  std::vector<std::int64_t> offsets;
};

// Each text as `encoder.encode(text, splitter)` gives it, on up to `threads` threads (at least 1).
// The first failure is returned; a stop requested through `stop` returns Error::interrupted().
template <class Kind>
[[nodiscard]] Result<BatchIds> encode_batch(const Encoder<Kind>& encoder, std::span<const std::string_view> texts,
                                            const PreTokenizer& splitter, std::size_t threads,
                                            const std::stop_token& stop = {});

}  // namespace vellum
