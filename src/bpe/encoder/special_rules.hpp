// SpecialRules: which special tokens one encoding call splits out as their ids, and which ones
// make it refuse the text.
//
// A text that holds a disallowed special token is refused whole (first_disallowed finds the
// leftmost); allowed ones become their ids; any other special token's text is ordinary text.
// Where several tokens start at one position the longest wins. Immutable and shared by
// reference, like the pre-tokenizer it carries: any number of threads may use one at once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pretokenizer/pre_tokenizer.hpp"
#include "pretokenizer/special_matcher.hpp"
#include "util/error.hpp"

namespace vellum {

class SpecialRules {
 public:
  struct Found {
    std::size_t text;    // which text of a batch (0 for a single text)
    std::size_t offset;     // byte offset of the token in that text
    std::size_t character;  // the same place counted in characters (Unicode scalars), as callers show it
    std::string token;
  };

  // `base` is the encoder's pre-tokenizer; the rules split with a copy of it.
  static SpecialRules create(const PreTokenizer& base, std::vector<std::string> allowed,
                             std::vector<std::string> disallowed);

  const PreTokenizer& pieces() const { return pieces_; }
  // Whether a text may be cut just after a newline between words (split_at_word_starts) and each
  // piece encoded alone, giving the ids of the whole.
  bool cuttable_at_word_starts() const { return cuttable_; }

  // The leftmost disallowed special token of the first text that holds one.
  // Requires: every text is valid UTF-8.
  [[nodiscard]] Result<std::optional<Found>> first_disallowed(std::span<const std::string_view> texts) const;

 private:
  SpecialRules(PreTokenizer pieces, std::shared_ptr<const SpecialMatcher> disallowed, bool cuttable)
      : pieces_(std::move(pieces)), disallowed_(std::move(disallowed)), cuttable_(cuttable) {}

  PreTokenizer pieces_;
  std::shared_ptr<const SpecialMatcher> disallowed_;  // null when nothing is disallowed
  bool cuttable_;
};

}  // namespace vellum
