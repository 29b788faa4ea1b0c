// Word tallies: word counts that keep words of up to 15 bytes (nearly all words of prose and
// code) under packed integer keys, one word up to 7 bytes and two up to 15, and longer words
// in a word map (WordViewMap: views into text the caller keeps alive; WordMap: owned).
//
// A packed key hashes in a few multiplications and compares as one integer, where a text key
// costs XXH3 over the bytes and a compare that reads the text again (a cache miss when the
// text is far behind). bench/pretokenize.py, one thread, text keys -> tallies: get_words on
// English prose 96 -> 155 MB/s, on code 115 -> 144 MB/s; get_words_from_file 104 -> 133 and
// 81 -> 123 MB/s. The second tier (8 to 15 bytes, a tenth of English words) took English
// from 124 to 137 MB/s of the same file counting on its own.
//
// Not safe for concurrent writes; outputs never depend on the (seeded) hash order.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "pretokenizer/word_map.hpp"
#include "util/counting.hpp"
#include "util/error.hpp"
#include "util/packed_text.hpp"

namespace vellum {

template <class LongMap>
class WordTally {
 public:
  // The count of `word`, inserted as 0 first if absent.
  std::int64_t& count_of(std::string_view word) {
    if (word.size() <= kMaxPackedTextBytes) return vellum::count_of(short_, pack_short_text(word));
    if (word.size() <= kMaxPackedMediumTextBytes) return vellum::count_of(medium_, pack_medium_text(word));
    return vellum::count_of(long_, word);
  }

  std::size_t size() const { return short_.size() + medium_.size() + long_.size(); }
  // Drops every entry, keeping the capacity.
  void clear() {
    short_.clear();
    medium_.clear();
    long_.clear();
  }

  // Visits every entry as (word, count). The words view this tally's keys, or the text that a
  // tally of views views: valid until the tally changes.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const auto& [key, count] : short_) visit(packed_text_view(key), count);
    for (const auto& [key, count] : medium_) visit(packed_text_view(key), count);
    for (const auto& [word, count] : long_) visit(std::string_view(word), count);
  }

  // Adds every entry of `from`, reserving room once. On overflow it stops with
  // FrequencyOverflow: entries before the failing one stay added, the failing one is unchanged.
  template <class OtherLongMap>
  [[nodiscard]] Result<void> absorb(const WordTally<OtherLongMap>& from) {
    if (auto status = absorb_words(short_, from.short_); !status) return status;
    if (auto status = absorb_words(medium_, from.medium_); !status) return status;
    return absorb_words(long_, from.long_);
  }

  // Sums two partial tallies by adding the smaller into the larger; the sum ends in `into`.
  [[nodiscard]] static Result<void> combine(WordTally& into, WordTally&& from) {
    if (from.size() > into.size()) std::swap(into, from);
    return into.absorb(from);
  }

 private:
  template <class>
  friend class WordTally;

  boost::unordered_flat_map<std::uint64_t, std::int64_t, PackedTextHash> short_;
  boost::unordered_flat_map<PackedMediumText, std::int64_t, PackedTextHash> medium_;
  LongMap long_;
};

// Counts of words that view text the caller keeps alive, and counts that own their words.
using WordViewTally = WordTally<WordViewMap>;
using OwnedWordTally = WordTally<WordMap>;

// Adds one occurrence of `word`.
template <class LongMap>
[[nodiscard]] Result<void> count_word(WordTally<LongMap>& tally, std::string_view word) {
  return add_count(tally.count_of(word), 1);
}

// Adds every entry of `from` into `into`, reserving room once; on overflow it stops as
// absorb_words does for maps.
template <class Map, class LongMap>
[[nodiscard]] Result<void> absorb_words(Map& into, const WordTally<LongMap>& from) {
  reserve_at_least(into, into.size() + from.size());
  Result<void> status = ok();
  from.for_each([&](std::string_view word, std::int64_t count) {
    if (status) status = add_count(count_of(into, word), count);
  });
  return status;
}

// The entries of `tally` in ascending order of the words' bytes.
template <class LongMap>
std::vector<WordCount> sorted_word_counts(const WordTally<LongMap>& tally) {
  std::vector<WordCount> words;
  words.reserve(tally.size());
  tally.for_each([&words](std::string_view word, std::int64_t count) { words.push_back(WordCount{word, count}); });
  sort_word_counts(words);
  return words;
}

}  // namespace vellum
