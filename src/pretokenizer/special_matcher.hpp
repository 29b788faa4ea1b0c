// SpecialMatcher: finds special tokens in text by their exact bytes, without a regular
// expression (a pattern of hundreds of long alternatives is more than the engine compiles, and
// tokenizers carry a thousand reserved tokens).
//
// A match is the leftmost position where any token starts; where several start there, the first
// of the list wins. The matches are those of the regular expression of the tokens as literal
// alternatives in list order: an empty token matches at every character boundary (where no
// token listed before it starts). Immutable; any number of threads may search with one at once.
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

class SpecialMatcher {
 public:
  // `tokens` in the order of preference; a repeated token counts where it is first listed.
  explicit SpecialMatcher(const std::vector<std::string>& tokens);

  // Whether there is no token to find.
  bool empty() const { return by_text_.empty() && !empty_rank_; }

  // The leftmost match that starts at or after `from` (a character boundary), if any; with
  // `not_empty_at_from`, an empty match at `from` itself does not count.
  std::optional<MatchSpan> find(std::string_view text, std::size_t from = 0, bool not_empty_at_from = false) const;

  // Calls `on_match(MatchSpan) -> Result<void>` for each successive non-overlapping match, left to
  // right, as Regex::for_each_match does (after an empty match, the next may not be empty at the
  // same place). Stops at the first failure of `on_match` and returns it.
  template <class OnMatch>
  [[nodiscard]] Result<void> for_each_match(std::string_view text, OnMatch&& on_match) const;

 private:
  std::array<bool, 256> starts_{};
  std::vector<std::size_t> lengths_;  // every non-empty token length, each once
  std::optional<std::size_t> empty_rank_;  // the place of the empty token in the list, if listed
  // Each token's text and its place in the list.
  boost::unordered_flat_map<std::string, std::size_t, TextHash, TextEqual> by_text_;
};

template <class OnMatch>
Result<void> SpecialMatcher::for_each_match(std::string_view text, OnMatch&& on_match) const {
  std::size_t pos = 0;
  bool after_empty = false;
  while (pos <= text.size()) {
    const std::optional<MatchSpan> match = find(text, pos, after_empty);
    if (!match) return ok();
    if (auto status = on_match(*match); !status) return status;
    after_empty = match->start == match->end;
    pos = match->end;
  }
  return ok();
}

}  // namespace vellum
