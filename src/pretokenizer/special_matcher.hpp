// SpecialMatcher: finds special tokens in text by their exact bytes, without a regular
// expression (a pattern of hundreds of long alternatives is more than the engine compiles, and
// tokenizers carry a thousand reserved tokens).
//
// A match is the leftmost position where any token starts; where several start there, the first
// of the list wins. The matches are those of the regular expression of the tokens as literal
// alternatives in list order: an empty token matches at every character boundary (where no
// token listed before it starts). Tokens may also take in or test the text beside them
// (SpecialTokenEdges). Immutable; any number of threads may search with one at once.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "util/error.hpp"
#include "util/hash.hpp"
#include "util/regex.hpp"

namespace vellum {

// How special tokens meet the text beside them, as tokenizer.json's added tokens say: a token in
// `single_word` counts only where neither the character before it nor the one after it is a
// word character (a letter, mark, decimal digit, connector punctuation or joiner); one in
// `lstrip` takes in the white space before it (not beyond the previous match), one in `rstrip`
// the white space after it, so that the white space makes no tokens.
struct SpecialTokenEdges {
  std::vector<std::string> lstrip;
  std::vector<std::string> rstrip;
  std::vector<std::string> single_word;

  bool empty() const { return lstrip.empty() && rstrip.empty() && single_word.empty(); }
};

// A special token found in text: where its own text stands, and that with the white space it
// takes in.
struct SpecialMatch {
  MatchSpan token;
  MatchSpan taken;
};

class SpecialMatcher {
 public:
  // `tokens` in the order of preference; a repeated token counts where it is first listed.
  // `edges` may name tokens that are not listed.
  explicit SpecialMatcher(const std::vector<std::string>& tokens, const SpecialTokenEdges& edges = {});

  // Whether there is no token to find.
  bool empty() const { return by_text_.empty() && !empty_rank_; }

  // The leftmost match that starts at or after `from` (a character boundary), if any; with
  // `not_empty_at_from`, an empty match at `from` itself does not count.
  std::optional<MatchSpan> find(std::string_view text, std::size_t from = 0, bool not_empty_at_from = false) const;

  // Calls `on_match(SpecialMatch) -> Result<void>` for each successive non-overlapping match, left
  // to right, as Regex::for_each_match does (after an empty match, the next may not be empty at
  // the same place), with the tokens' edges: a single-word token's match that has a word
  // character beside it is passed over (the search goes on after it), and the spans taken
  // never overlap. Stops at the first failure of `on_match` and returns it.
  // Requires: `text` is valid UTF-8.
  template <class OnMatch>
  [[nodiscard]] Result<void> for_each_match(std::string_view text, OnMatch&& on_match) const;

  // Where a search through one text stands.
  struct Cursor {
    std::size_t pos = 0;        // where the next match may start
    std::size_t taken_end = 0;  // the end of the last match's taken span
    bool after_empty = false;   // whether the last match found was empty and ended at `pos`
  };

  // The next match of for_each_match's sequence, from `cursor` on (a fresh cursor: the first),
  // and the cursor moved past it; nullopt when there is none.
  // Requires: `text` is valid UTF-8.
  std::optional<SpecialMatch> next(std::string_view text, Cursor& cursor) const;

 private:
  enum Edge : unsigned char { kLstrip = 1, kRstrip = 2, kSingleWord = 4 };

  // `found` (a match of a token with edges) as it meets the text; nullopt when it does not count.
  // `taken_end`: where the previous match's taken span ends.
  std::optional<SpecialMatch> with_edges(std::string_view text, MatchSpan found, std::size_t taken_end) const;

  std::array<bool, 256> starts_{};
  std::vector<std::size_t> lengths_;  // every non-empty token length, each once
  std::optional<std::size_t> empty_rank_;  // the place of the empty token in the list, if listed
  // Each token's text and its place in the list.
  boost::unordered_flat_map<std::string, std::size_t, TextHash, TextEqual> by_text_;
  // The edges of the listed tokens that have any.
  boost::unordered_flat_map<std::string, unsigned char, TextHash, TextEqual> edges_;
};

template <class OnMatch>
Result<void> SpecialMatcher::for_each_match(std::string_view text, OnMatch&& on_match) const {
  Cursor cursor;
  while (const std::optional<SpecialMatch> match = next(text, cursor)) {
    if (auto status = on_match(*match); !status) return status;
  }
  return ok();
}

}  // namespace vellum
