/*
 * Counts bigrams per text between the pre-tokenizer's special tokens; batches are counted in
 * parallel into separate maps and combined, and add_batch adds the combined map to counts_ only
 * when the whole batch succeeded.
 */
#include "pretokenizer/bigram_counter.hpp"

#include "util/parallel.hpp"

namespace vellum {

Result<void> count_text_bigrams(const PreTokenizer& pre_tokenizer, std::string_view text, BigramMap& counts) {
  // The second callback does nothing, so only the segments are counted.
  return pre_tokenizer.for_each_segment(
      text, [&counts](std::string_view segment) { return count_bigrams(segment, counts); },
      [](std::string_view) {});
}

Result<BigramMap> BigramCounter::count_batch(std::span<const std::string> texts,
                                            const std::stop_token& stop) const {
  return parallel_fold<BigramMap>(
      texts.size(),
      [&](std::size_t index, BigramMap& counts) { return count_text_bigrams(pre_tokenizer_, texts[index], counts); },
      combine_bigram_maps, stop);
}

Result<void> BigramCounter::add_batch(std::span<const std::string> texts, const std::stop_token& stop) {
  auto counts = count_batch(texts, stop);
  // A failed or stopped batch returns before absorb_bigrams, leaving counts_ untouched.
  if (!counts) return std::unexpected(std::move(counts.error()));
  return absorb_bigrams(counts_, *counts);
}

}  // namespace vellum
