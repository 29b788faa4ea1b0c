// PreTokenizer: cuts text into words. Special tokens are removed first, the rest is split by
// the word pattern, and pieces are optionally cut at Unicode bigrams.
//
// Immutable after construction and cheap to copy: the compiled patterns are shared by
// reference (copying never recompiles), the bigram set is copied. Any number of threads may
// call for_each_word on one PreTokenizer at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bigram/bigram_split.hpp"
#include "bigram/vocab_pair_split.hpp"
#include "pretokenizer/default_scanner.hpp"
#include "pretokenizer/normalization.hpp"
#include "pretokenizer/special_matcher.hpp"
#include "pretokenizer/word_scanners.hpp"
#include "pretokenizer/word_tally.hpp"
#include "util/error.hpp"
#include "util/regex.hpp"

namespace vellum {

inline constexpr std::string_view kDefaultEotToken = "<|endoftext|>";

// Which stretches of a text get the text prefix.
enum class PrefixScope : std::uint8_t {
  // The start of the text: before its first stretch, or before a special token that starts it,
  // as a stretch of its own.
  Text,
  // The first stretch, when it starts the text (none when a special token does).
  FirstSegment,
  // Every stretch between special tokens.
  EverySegment,
};

struct PreTokenizerOptions {
  std::vector<std::string> special_tokens;
  // How special tokens meet the text beside them; kept for the copies that split out others.
  SpecialTokenEdges special_token_edges;
  std::optional<std::string> eot_token;
  std::optional<std::string> pat_str;
  std::optional<std::vector<std::string>> unicode_bigrams;
  std::string unicode_bigram_mixed_boundary = "keep";
  // Patterns that cut the text before the word pattern runs, in order: each cuts every piece
  // made so far at its matches and keeps the text between the matches as pieces too. The word
  // pattern then runs on each piece on its own (its lookarounds see that piece only).
  std::vector<std::string> isolating_patterns;
  // Whether text that the word pattern leaves unmatched becomes a piece of its own instead of
  // being dropped.
  bool keep_unmatched = false;
  // The Unicode normal form each stretch of text between special tokens is put in before it is
  // split (special tokens are found in the text as given).
  NormalForm normal_form = NormalForm::None;
  // After the normal form: a character that stands for a space in the tokenizer's own files
  // ("\u2581" in SentencePiece's) and is read as one, and text put before the stretches that
  // `prefix_scope` names (a stretch is never empty); with `prefix_if_absent`, not before a
  // stretch that already starts with it.
  std::string space_marker;
  std::string text_prefix;
  PrefixScope prefix_scope = PrefixScope::Text;
  bool prefix_if_absent = false;
};

// Normalized copies of segments whose words are in use: a deque, so that adding one never moves
// another.
using NormalizedSegments = std::deque<std::string>;

class PreTokenizer {
 public:
  // Builds in order: word pattern (Regex error), special pattern, end-of-text marker,
  // mixed-boundary mode (SpecError), bigram set (SpecError); the first failure is returned.
  [[nodiscard]] static Result<PreTokenizer> create(const PreTokenizerOptions& options);

  // Calls `sink(std::string_view word)` for every word of `text`, in text order. The sink may
  // return void or Result<void>; the traversal stops at the first failure of the sink or of the
  // matcher and returns it. Words are views into `text`.
  // Requires: `text` is valid UTF-8.
  template <class Sink>
  [[nodiscard]] Result<void> for_each_word(std::string_view text, Sink&& sink) const;

  // for_each_word that also reports each special token where it stands: `on_word(word)` for
  // words, `on_special(token)` for special tokens, both in text order. With a normal form, the
  // words of a segment that it changes view a normalized copy, kept in `keep` when one is given
  // (for callers that hold on to words), else only until this call returns.
  template <class WordSink, class SpecialSink>
  [[nodiscard]] Result<void> for_each_piece(std::string_view text, WordSink&& on_word, SpecialSink&& on_special,
                                            NormalizedSegments* keep = nullptr) const;

  // Calls `on_segment(segment)` for every non-empty stretch of `text` between special-token
  // matches and `on_special(token)` for every match, in text order (the whole text is one
  // segment when there are no special tokens). Both may return void or Result<void>; the
  // traversal stops at the first failure and returns it.
  template <class SegmentSink, class SpecialSink>
  Result<void> for_each_segment(std::string_view text, SegmentSink&& on_segment, SpecialSink&& on_special) const;

  // The words of `text` with their counts (sorted_word_counts puts them in order). Its long
  // words view `text`, so the tally is valid as long as `text` is. Requires: text that is split
  // as given (no normal form, space marker or prefix). A stop requested through
  // `stop` returns Error::interrupted().
  [[nodiscard]] Result<WordViewTally> get_words(std::string_view text, const std::stop_token& stop = {}) const;

  const std::string& pattern() const { return pattern_->pattern(); }
  const std::string& eot_token() const { return eot_token_; }
  const SpecialTokenEdges& special_token_edges() const { return *special_token_edges_; }
  // Whether a part of a text may split otherwise than within the whole text: every text starts
  // with a prefix, or a special token takes in or tests the text beside it.
  bool splits_only_whole_texts() const { return !text_prefix_.empty() || !special_token_edges_->empty(); }

  // A copy that splits out `special_tokens` (the first listed wins where several start at one
  // position) instead of this one's; the word pattern, the end-of-text marker and the filters
  // are shared.
  PreTokenizer with_special_tokens(const std::vector<std::string>& special_tokens) const;

  // A copy that also cuts words at unit pairs outside `filter` (shared, not copied).
  PreTokenizer with_vocab_pair_filter(std::shared_ptr<const VocabPairFilter> filter) const {
    PreTokenizer copy = *this;
    copy.vocab_pair_filter_ = std::move(filter);
    return copy;
  }

 private:
  PreTokenizer(std::shared_ptr<const Regex> pattern, std::shared_ptr<const SpecialMatcher> specials,
               std::string eot_token, std::optional<BigramSet> unicode_bigrams,
               bool mixed_boundary_split);

  template <class Emit>
  [[nodiscard]] Result<void> for_each_word_in_segment(std::string_view segment, Emit& emit) const;

  // The words of one piece that the isolating patterns left.
  template <class Emit>
  [[nodiscard]] Result<void> for_each_word_in_piece(std::string_view piece, Emit& emit) const;

  // Whether any segment's text changes before it is split.
  bool changes_text() const {
    return normal_form_ != NormalForm::None || !space_marker_.empty() || !text_prefix_.empty();
  }
  // The segment as it is split, when that differs from the segment: in the normal form, space
  // markers read as spaces, the prefix put before it where the prefix scope says
  // (`at_text_start`: the segment starts the text).
  std::optional<std::string> transformed(std::string_view segment, bool at_text_start) const;

  // Cuts `piece` with the isolating patterns from `level` on and hands each resulting piece to
  // for_each_word_in_piece.
  template <class Emit>
  [[nodiscard]] Result<void> for_each_isolated(std::string_view piece, std::size_t level, Emit& emit) const;

  std::shared_ptr<const Regex> pattern_;
  std::shared_ptr<const SpecialMatcher> specials_;
  std::shared_ptr<const SpecialTokenEdges> special_token_edges_ = std::make_shared<const SpecialTokenEdges>();
  std::vector<std::shared_ptr<const Regex>> isolating_patterns_;
  bool keep_unmatched_ = false;
  NormalForm normal_form_ = NormalForm::None;
  std::string space_marker_;
  std::string text_prefix_;
  PrefixScope prefix_scope_ = PrefixScope::Text;
  bool prefix_if_absent_ = false;
  std::string eot_token_;
  std::shared_ptr<const VocabPairFilter> vocab_pair_filter_;
  std::optional<BigramSet> unicode_bigrams_;
  bool mixed_boundary_split_;
  // Derived from the pattern's text: the hand-written scanner of the pattern, if it has one.
  MatchEndFunction scanner_;
};

namespace detail {

// Calls `sink`, which returns void or Result<void>, and gives its outcome as Result<void>.
template <class Sink>
[[nodiscard]] Result<void> call_sink(Sink& sink, std::string_view piece) {
  if constexpr (std::is_void_v<std::invoke_result_t<Sink&, std::string_view>>) {
    sink(piece);
    return ok();
  } else {
    return sink(piece);
  }
}

// Calls `on_gap(stretch)` for every non-empty stretch of `text` outside the matches and
// `on_match(span)` for every match, in text order, as HF's splits do: an empty match ends the
// stretch before it too. `for_each_match(callback)` produces the matches of `text`, left to
// right; the first failure of a callback stops it and is returned.
template <class ForEachMatch, class OnGap, class OnMatch>
[[nodiscard]] Result<void> for_each_match_and_gap(std::string_view text, ForEachMatch&& for_each_match, OnGap&& on_gap,
                                                  OnMatch&& on_match) {
  std::size_t gap_start = 0;
  auto status = for_each_match([&](MatchSpan match) -> Result<void> {
    if (match.start > gap_start) {
      if (auto gap = on_gap(text.substr(gap_start, match.start - gap_start)); !gap) return gap;
    }
    gap_start = std::max(gap_start, match.end);
    return on_match(match);
  });
  if (!status) return status;
  if (gap_start < text.size()) return on_gap(text.substr(gap_start));
  return ok();
}

}  // namespace detail

template <class Emit>
Result<void> PreTokenizer::for_each_word_in_segment(std::string_view segment, Emit& emit) const {
  if (isolating_patterns_.empty()) return for_each_word_in_piece(segment, emit);
  return for_each_isolated(segment, 0, emit);
}

template <class Emit>
Result<void> PreTokenizer::for_each_isolated(std::string_view piece, std::size_t level, Emit& emit) const {
  if (level == isolating_patterns_.size()) return for_each_word_in_piece(piece, emit);
  auto next_level = [&](std::string_view part) { return for_each_isolated(part, level + 1, emit); };
  return detail::for_each_match_and_gap(
      piece, [&](auto&& on_match) { return isolating_patterns_[level]->for_each_match(piece, on_match); }, next_level,
      [&](MatchSpan match) {
        return match.start == match.end ? ok() : next_level(piece.substr(match.start, match.end - match.start));
      });
}

template <class Emit>
Result<void> PreTokenizer::for_each_word_in_piece(std::string_view piece, Emit& emit) const {
  auto cut_vocab_pairs = [&](std::string_view word) -> Result<void> {
    if (vocab_pair_filter_) return cut_at_vocab_pairs(word, *vocab_pair_filter_, emit);
    return emit(word);
  };
  auto on_word = [&](std::string_view word) -> Result<void> {
    if (unicode_bigrams_) {
      return cut_at_bigrams(word, *unicode_bigrams_, mixed_boundary_split_, cut_vocab_pairs);
    }
    return cut_vocab_pairs(word);
  };
  auto on_match = [&](MatchSpan match) -> Result<void> {
    return on_word(piece.substr(match.start, match.end - match.start));
  };
  auto for_each_match = [&](auto&& callback) {
    return scanner_ != nullptr ? for_each_scanned_match(piece, scanner_, callback)
                               : pattern_->for_each_match(piece, callback);
  };
  if (!keep_unmatched_) return for_each_match(on_match);
  return detail::for_each_match_and_gap(piece, for_each_match, on_word, on_match);
}

template <class SegmentSink, class SpecialSink>
Result<void> PreTokenizer::for_each_segment(std::string_view text, SegmentSink&& on_segment,
                                            SpecialSink&& on_special) const {
  if (specials_->empty()) return text.empty() ? ok() : detail::call_sink(on_segment, text);
  std::size_t gap_start = 0;
  auto status = specials_->for_each_match(text, [&](const SpecialMatch& match) -> Result<void> {
    if (match.taken.start > gap_start) {
      auto gap = detail::call_sink(on_segment, text.substr(gap_start, match.taken.start - gap_start));
      if (!gap) return gap;
    }
    gap_start = match.taken.end;
    return detail::call_sink(on_special, text.substr(match.token.start, match.token.end - match.token.start));
  });
  if (!status) return status;
  if (gap_start < text.size()) return detail::call_sink(on_segment, text.substr(gap_start));
  return ok();
}

template <class WordSink, class SpecialSink>
Result<void> PreTokenizer::for_each_piece(std::string_view text, WordSink&& on_word, SpecialSink&& on_special,
                                          NormalizedSegments* keep) const {
  auto emit = [&on_word](std::string_view word) { return detail::call_sink(on_word, word); };
  if (!changes_text()) {
    return for_each_segment(
        text, [&](std::string_view segment) { return for_each_word_in_segment(segment, emit); }, on_special);
  }
  NormalizedSegments own;
  NormalizedSegments& copies = keep != nullptr ? *keep : own;
  return for_each_segment(
      text,
      [&](std::string_view segment) {
        std::optional<std::string> changed = transformed(segment, segment.data() == text.data());
        if (!changed) return for_each_word_in_segment(segment, emit);
        copies.push_back(*std::move(changed));
        return for_each_word_in_segment(copies.back(), emit);
      },
      [&](std::string_view special) -> Result<void> {
        // A text that starts with a special token still starts with the prefix, on its own.
        if (special.data() == text.data() && !special.empty() && !text_prefix_.empty() &&
            prefix_scope_ == PrefixScope::Text) {
          if (auto prefix = for_each_word_in_segment(text_prefix_, emit); !prefix) return prefix;
        }
        return detail::call_sink(on_special, special);
      });
}

template <class Sink>
Result<void> PreTokenizer::for_each_word(std::string_view text, Sink&& sink) const {
  return for_each_piece(text, sink, [](std::string_view) {});
}

}  // namespace vellum
