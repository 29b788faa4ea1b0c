/*
 * Builds a PreTokenizer from its options and holds the parts of it that are not templates:
 * rewriting a segment before it is split, and tallying the words of text that is split as given.
 * create compiles each pattern, builds the special-token matcher from shared edges and parses the
 * bigram set, stopping at the first failure, then fills the remaining fields on the made object.
 * The constructor derives `scanner_` from `pattern_`'s text, which works because `pattern_` is
 * declared, and so initialised, before it. with_special_tokens copies the whole object and
 * replaces only the matcher.
 */
#include "pretokenizer/pre_tokenizer.hpp"

#include <string_view>

#include "util/invariant.hpp"
#include "util/stop.hpp"

namespace vellum {
namespace {

// Compiled once per process; concurrent first uses wait for the one compilation.
const std::shared_ptr<const Regex>& default_pattern() {
  static const std::shared_ptr<const Regex> pattern = [] {
    auto compiled = Regex::compile(kDefaultPattern);
    // A built-in pattern that fails to compile is not handed back as a Result error.
    check_invariant(compiled.has_value(), "the default word pattern does not compile");
    return *std::move(compiled);
  }();
  return pattern;
}

}  // namespace

Result<PreTokenizer> PreTokenizer::create(const PreTokenizerOptions& options) {
  std::shared_ptr<const Regex> pattern;
  if (options.pat_str) {
    auto compiled = Regex::compile(*options.pat_str);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    pattern = *std::move(compiled);
  } else {
    // Every PreTokenizer made without `pat_str` shares this one compiled Regex through the copied
    // pointer.
    pattern = default_pattern();
  }

  std::vector<std::shared_ptr<const Regex>> isolating_patterns;
  for (const std::string& isolating : options.isolating_patterns) {
    auto compiled = Regex::compile(isolating);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    isolating_patterns.push_back(*std::move(compiled));
  }

  // The edges are kept shared so that with_special_tokens can later build another matcher from the
  // same edges.
  auto edges = std::make_shared<const SpecialTokenEdges>(options.special_token_edges);
  auto specials = std::make_shared<const SpecialMatcher>(options.special_tokens, *edges);

  std::string eot_token = options.eot_token.value_or(std::string(kDefaultEotToken));

  bool mixed_boundary_split;
  // The mode must match exactly: "Split" or "" gives the spec error below.
  if (options.unicode_bigram_mixed_boundary == "split") {
    mixed_boundary_split = true;
  } else if (options.unicode_bigram_mixed_boundary == "keep") {
    mixed_boundary_split = false;
  } else {
    return std::unexpected(Error::spec_error("Unknown unicode bigram mixed boundary mode: " +
                                       options.unicode_bigram_mixed_boundary));
  }

  std::optional<BigramSet> unicode_bigrams;
  if (options.unicode_bigrams) {
    auto parsed = parse_unicode_bigrams(*options.unicode_bigrams);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    unicode_bigrams = *std::move(parsed);
  }

  // The constructor takes only what `scanner_` and the other initialised members need; the rest is
  // assigned after it.
  PreTokenizer made(std::move(pattern), std::move(specials), std::move(eot_token), std::move(unicode_bigrams),
                    mixed_boundary_split);
  made.special_token_edges_ = std::move(edges);
  made.isolating_patterns_ = std::move(isolating_patterns);
  made.keep_unmatched_ = options.keep_unmatched;
  made.normal_form_ = options.normal_form;
  made.space_marker_ = options.space_marker;
  made.text_prefix_ = options.text_prefix;
  made.prefix_scope_ = options.prefix_scope;
  made.prefix_if_absent_ = options.prefix_if_absent;
  return made;
}

PreTokenizer::PreTokenizer(std::shared_ptr<const Regex> pattern,
                           std::shared_ptr<const SpecialMatcher> specials, std::string eot_token,
                           std::optional<BigramSet> unicode_bigrams, bool mixed_boundary_split)
    : pattern_(std::move(pattern)),
      specials_(std::move(specials)),
      eot_token_(std::move(eot_token)),
      unicode_bigrams_(std::move(unicode_bigrams)),
      mixed_boundary_split_(mixed_boundary_split),
      scanner_(word_scanner_for(pattern_->pattern())) {}

PreTokenizer PreTokenizer::with_special_tokens(const std::vector<std::string>& special_tokens) const {
  PreTokenizer copy = *this;
  copy.specials_ = std::make_shared<const SpecialMatcher>(special_tokens, *special_token_edges_);
  return copy;
}

// Returns nullopt whenever the text would come out unchanged, so the caller can split the original
// segment without a copy. Example: marker "▁", prefix " ", prefix_if_absent, segment "▁hi":
// markers give " hi", which already starts with " ", so no prefix is added and " hi" is returned.
std::optional<std::string> PreTokenizer::transformed(std::string_view segment, bool at_text_start) const {
  const bool normalizes = may_change(normal_form_, segment);
  const bool spaces = !space_marker_.empty() && segment.find(space_marker_) != std::string_view::npos;
  const bool may_prefix = !text_prefix_.empty() && (at_text_start || prefix_scope_ == PrefixScope::EverySegment);
  // Nothing can change, so no copy is made.
  if (!normalizes && !spaces && !may_prefix) return std::nullopt;
  std::string text = normalizes ? normalized(normal_form_, segment) : std::string(segment);
  // Markers only where the segment has one or its normal form may have made one.
  if (spaces || (normalizes && !space_marker_.empty())) {
    std::string spaced;
    std::size_t start = 0;
    // Replaces each marker, of any byte length, with one space and resumes the search just after
    // it, so markers that touch are each replaced.
    for (std::size_t found; (found = text.find(space_marker_, start)) != std::string::npos;
         start = found + space_marker_.size()) {
      spaced.append(text, start, found - start);
      spaced += ' ';
    }
    spaced.append(text, start);
    text = std::move(spaced);
  }
  // Whether the prefix is absent is judged on the text as it is split (markers read as spaces).
  const bool prefixes = may_prefix && !(prefix_if_absent_ && text.starts_with(text_prefix_));
  if (prefixes) text.insert(0, text_prefix_);
  // The prefix may have been skipped because it was already present; with nothing else changed,
  // the copy is dropped.
  if (!normalizes && !spaces && !prefixes) return std::nullopt;
  return text;
}

Result<WordViewTally> PreTokenizer::get_words(std::string_view text, const std::stop_token& stop) const {
  // Tally entries view the text they count, so text rewritten into a temporary copy would leave
  // them dangling.
  check_invariant(!changes_text(), "a tally of views counted the words of changed text");
  WordViewTally counts;
  PeriodicStopCheck stop_check(stop);
  auto status = for_each_word(text, [&](std::string_view word) -> Result<void> {
    // The stop is checked between words, so an interrupted call returns its error without
    // finishing the text.
    if (auto stopped = stop_check(); !stopped) return stopped;
    return count_word(counts, word);
  });
  if (!status) return std::unexpected(std::move(status.error()));
  return counts;
}

}  // namespace vellum
