#include "bpe/encoder/special_rules.hpp"

#include <algorithm>

#include "util/utf8.hpp"

namespace vellum {
namespace {

// Longest first, so that a token is found whole rather than by a shorter one it starts with.
std::vector<std::string> longest_first(std::vector<std::string> tokens) {
  std::sort(tokens.begin(), tokens.end(),
            [](const std::string& a, const std::string& b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
  tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
  return tokens;
}

}  // namespace

SpecialRules SpecialRules::create(const PreTokenizer& base, std::vector<std::string> allowed,
                                  std::vector<std::string> disallowed) {
  std::shared_ptr<const SpecialMatcher> search;
  if (!disallowed.empty()) {
    search = std::make_shared<const SpecialMatcher>(longest_first(std::move(disallowed)), base.special_token_edges());
  }
  // A cut just after a newline between words falls inside no allowed token unless one holds a
  // newline; a tokenizer that splits only whole texts cannot be cut at all.
  const bool cuttable = !base.splits_only_whole_texts() &&
                        std::none_of(allowed.begin(), allowed.end(),
                                     [](const std::string& token) { return token.find('\n') != std::string::npos; });
  return SpecialRules(base.with_special_tokens(longest_first(std::move(allowed))), std::move(search), cuttable);
}

Result<std::optional<SpecialRules::Found>> SpecialRules::first_disallowed(
    std::span<const std::string_view> texts) const {
  if (!disallowed_) return std::optional<Found>();
  for (std::size_t index = 0; index < texts.size(); ++index) {
    const std::string_view text = texts[index];
    // A token that does not count where it stands (a single-word one inside a word) is no match.
    SpecialMatcher::Cursor cursor;
    if (const std::optional<SpecialMatch> match = disallowed_->next(text, cursor)) {
      const MatchSpan first = match->token;
      return std::optional<Found>(Found{index, first.start, count_utf8_chars(text.substr(0, first.start)),
                                        std::string(text.substr(first.start, first.end - first.start))});
    }
  }
  return std::optional<Found>();
}

}  // namespace vellum
