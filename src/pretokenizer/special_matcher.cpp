#include "pretokenizer/special_matcher.hpp"

#include <algorithm>
#include <limits>

#include "util/utf8.hpp"

namespace vellum {

SpecialMatcher::SpecialMatcher(const std::vector<std::string>& tokens) {
  for (std::size_t rank = 0; rank < tokens.size(); ++rank) {
    const std::string& token = tokens[rank];
    if (token.empty()) {
      if (!empty_rank_) empty_rank_ = rank;
      continue;
    }
    if (!by_text_.try_emplace(token, rank).second) continue;
    starts_[static_cast<unsigned char>(token[0])] = true;
    if (std::find(lengths_.begin(), lengths_.end(), token.size()) == lengths_.end()) lengths_.push_back(token.size());
  }
}

std::optional<MatchSpan> SpecialMatcher::find(std::string_view text, std::size_t from, bool not_empty_at_from) const {
  if (empty()) return std::nullopt;
  for (std::size_t pos = from; pos <= text.size();) {
    std::size_t best_rank = std::numeric_limits<std::size_t>::max();
    std::size_t best_length = 0;
    if (pos < text.size() && starts_[static_cast<unsigned char>(text[pos])]) {
      for (const std::size_t length : lengths_) {
        if (length > text.size() - pos) continue;
        const auto found = by_text_.find(text.substr(pos, length));
        if (found != by_text_.end() && found->second < best_rank) {
          best_rank = found->second;
          best_length = length;
        }
      }
    }
    const bool empty_counts = empty_rank_ && !(not_empty_at_from && pos == from);
    if (empty_counts && *empty_rank_ < best_rank) return MatchSpan{pos, pos};
    if (best_length != 0) return MatchSpan{pos, pos + best_length};
    if (pos == text.size()) break;
    // Without an empty token only a token's first byte can start a match, and a token starts
    // with a character's first byte; the empty one matches at character boundaries only.
    ++pos;
    while (empty_rank_ && pos < text.size() && is_utf8_continuation(static_cast<unsigned char>(text[pos]))) ++pos;
  }
  return std::nullopt;
}

}  // namespace vellum
