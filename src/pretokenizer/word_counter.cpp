#include "pretokenizer/word_counter.hpp"

#include "util/parallel.hpp"

namespace vellum {

Result<void> WordCounter::add_text(std::string_view text, const std::stop_token& stop) {
  auto words = pre_tokenizer_.get_words(text, stop);
  if (!words) return std::unexpected(std::move(words.error()));
  return absorb_words(counts_, *words);
}

// Batches are counted into tallies whose long words view the texts: a batch's distinct words
// cost no allocation until they reach the counter, where only words new to it are copied.
// Counting small batches into owning maps spent a quarter of the time copying and freeing words.
Result<WordViewTally> WordCounter::count_batch(std::span<const std::string> texts,
                                              const std::stop_token& stop) const {
  return parallel_fold<WordViewTally>(
      texts.size(),
      [&](std::size_t index, WordViewTally& words) {
        return pre_tokenizer_.for_each_word(
            texts[index], [&words](std::string_view word) { return count_word(words, word); });
      },
      [](WordViewTally& into, WordViewTally&& from) { return WordViewTally::combine(into, std::move(from)); },
      stop);
}

Result<void> WordCounter::add_batch(std::span<const std::string> texts, const std::stop_token& stop) {
  auto words = count_batch(texts, stop);
  if (!words) return std::unexpected(std::move(words.error()));
  return absorb(*words);
}

}  // namespace vellum
