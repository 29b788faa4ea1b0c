/*
 * Finds special tokens by their exact bytes. The constructor indexes the listed tokens three ways:
 * by text with their list rank, by which first bytes can start one, and by their distinct lengths.
 * It also keeps the rank of the first empty token and the edge flags of tokens that have any. find
 * walks positions left to right and returns the lowest-ranked token there, or an empty match where
 * the empty token outranks the rest. next drives find with a Cursor and applies edges through
 * with_edges, which can reject a match or widen its taken span.
 */
#include "pretokenizer/special_matcher.hpp"

#include <algorithm>
#include <limits>
#include <memory>

#include "util/invariant.hpp"
#include "util/utf8.hpp"

namespace vellum {
namespace {

// Whether `character` (one character's bytes) is in the class that `regex` matches.
bool in_class(const Regex& regex, std::string_view character) {
  bool found = false;
  // The pattern is anchored with \A, so a match exists only when this one character is in the
  // class.
  auto status = regex.for_each_match(character, [&found](MatchSpan) -> Result<void> {
    found = true;
    return ok();
  });
  // A failing search here is treated as a broken invariant, not as the answer false.
  check_invariant(status.has_value(), "a character class of special-token edges failed to match");
  return found;
}

std::shared_ptr<const Regex> compiled(const char* pattern) {
  auto regex = Regex::compile(pattern);
  check_invariant(regex.has_value(), "a character class of special-token edges does not compile");
  return *std::move(regex);
}

bool is_word_character(std::string_view character) {
  if (character.size() == 1) {
    const unsigned char byte = static_cast<unsigned char>(character[0]);
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           byte == '_';
  }
  // A function-local static, so the class compiles once, on the first multi-byte character.
  static const std::shared_ptr<const Regex> regex =
      compiled("\\A[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]");
  return in_class(*regex, character);
}

bool is_white_space(std::string_view character) {
  if (character.size() == 1) {
    const unsigned char byte = static_cast<unsigned char>(character[0]);
    // The range '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
  }
  static const std::shared_ptr<const Regex> regex = compiled("\\A\\p{White_Space}");
  return in_class(*regex, character);
}

// The character that ends at `end` / starts at `start` of valid UTF-8 `text`.
std::string_view character_before(std::string_view text, std::size_t end) {
  // Steps back over continuation bytes to the lead byte. For example, a two-byte character ending
  // at 5 starts at 3.
  std::size_t start = end - 1;
  while (start > 0 && is_utf8_continuation(static_cast<unsigned char>(text[start]))) --start;
  return text.substr(start, end - start);
}

std::string_view character_at(std::string_view text, std::size_t start) {
  return text.substr(start, utf8_sequence_length(static_cast<unsigned char>(text[start])));
}

}  // namespace

SpecialMatcher::SpecialMatcher(const std::vector<std::string>& tokens, const SpecialTokenEdges& edges) {
  for (std::size_t rank = 0; rank < tokens.size(); ++rank) {
    const std::string& token = tokens[rank];
    if (token.empty()) {
      // Only the first empty token's rank is kept; later ones can never win.
      if (!empty_rank_) empty_rank_ = rank;
      continue;
    }
    // A repeated token keeps its first rank, and nothing else is recorded for it.
    if (!by_text_.try_emplace(token, rank).second) continue;
    starts_[static_cast<unsigned char>(token[0])] = true;
    if (std::find(lengths_.begin(), lengths_.end(), token.size()) == lengths_.end()) lengths_.push_back(token.size());
  }
  auto note = [&](const std::vector<std::string>& named, Edge edge) {
    for (const std::string& token : named) {
      // Tokens that are empty or not listed get no edges, so with_edges only ever sees listed
      // ones.
      if (!token.empty() && by_text_.contains(token)) edges_[token] |= edge;
    }
  };
  note(edges.lstrip, kLstrip);
  note(edges.rstrip, kRstrip);
  note(edges.single_word, kSingleWord);
}

std::optional<SpecialMatch> SpecialMatcher::next(std::string_view text, Cursor& cursor) const {
  // pos may equal text.size(), because an empty token can still match at the end.
  while (cursor.pos <= text.size()) {
    const std::optional<MatchSpan> found = find(text, cursor.pos, cursor.after_empty);
    if (!found) break;
    // Marks an empty match so the next find skips an empty match at that same position.
    cursor.after_empty = found->start == found->end;
    cursor.pos = found->end;
    std::optional<SpecialMatch> match = SpecialMatch{*found, *found};
    if (!edges_.empty()) match = with_edges(text, *found, cursor.taken_end);
    // A rejected single-word match has already moved the cursor past it, so the search goes on
    // after it.
    if (!match) continue;
    // rstrip may take white space past the token's end, and the next search starts after it so
    // taken spans never overlap.
    if (match->taken.end > cursor.pos) {
      cursor.pos = match->taken.end;
      cursor.after_empty = false;
    }
    cursor.taken_end = match->taken.end;
    return match;
  }
  // A position past the end makes every later call return nullopt at once.
  cursor.pos = text.size() + 1;
  return std::nullopt;
}

std::optional<SpecialMatch> SpecialMatcher::with_edges(std::string_view text, MatchSpan found,
                                                       std::size_t taken_end) const {
  const auto entry = edges_.find(text.substr(found.start, found.end - found.start));
  if (entry == edges_.end()) return SpecialMatch{found, found};
  const unsigned char edges = entry->second;
  if ((edges & kSingleWord) != 0 &&
      ((found.start > 0 && is_word_character(character_before(text, found.start))) ||
       (found.end < text.size() && is_word_character(character_at(text, found.end))))) {
    return std::nullopt;
  }
  SpecialMatch match{found, found};
  if ((edges & kLstrip) != 0) {
    // Stops at the previous taken end. For example, if the previous span ended at 3 and this token
    // starts at 6 after three spaces, the taken span starts at 3.
    while (match.taken.start > taken_end) {
      const std::string_view before = character_before(text, match.taken.start);
      if (!is_white_space(before)) break;
      match.taken.start -= before.size();
    }
  }
  if ((edges & kRstrip) != 0) {
    while (match.taken.end < text.size()) {
      const std::string_view after = character_at(text, match.taken.end);
      if (!is_white_space(after)) break;
      match.taken.end += after.size();
    }
  }
  return match;
}

std::optional<MatchSpan> SpecialMatcher::find(std::string_view text, std::size_t from, bool not_empty_at_from) const {
  if (empty()) return std::nullopt;
  for (std::size_t pos = from; pos <= text.size();) {
    std::size_t best_rank = std::numeric_limits<std::size_t>::max();
    std::size_t best_length = 0;
    // The first-byte table skips the hash lookups at positions where no token can start.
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
    // The empty token wins only when it ranks before every token starting here. With {"ab", ""}
    // the text "ab" matches "ab"; with {"", "ab"} it gives an empty match at 0.
    if (empty_counts && *empty_rank_ < best_rank) return MatchSpan{pos, pos};
    if (best_length != 0) return MatchSpan{pos, pos + best_length};
    // At the end only the empty token can match; it was just tried.
    if (pos == text.size()) break;
    // Without an empty token only a token's first byte can start a match, and a token starts
    // with a character's first byte; the empty one matches at character boundaries only.
    ++pos;
    while (empty_rank_ && pos < text.size() && is_utf8_continuation(static_cast<unsigned char>(text[pos]))) ++pos;
  }
  return std::nullopt;
}

}  // namespace vellum
