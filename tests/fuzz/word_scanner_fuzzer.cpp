// Differential: every hand-written word scanner, in both its forms, against the
// regular-expression engine running its pattern. Any disagreement on valid UTF-8 text is a crash.
#include <memory>
#include <vector>

#include "memory_file.hpp"
#include "pretokenizer/ascii_runs.hpp"
#include "pretokenizer/word_scanners.hpp"
#include "util/utf8.hpp"

using namespace vellum;

namespace {

// Checks every hand-written word scanner against the regular-expression engine running the same
// pattern. Each fuzz input is first made into valid UTF-8 text. For every pattern, the engine's
// match spans are collected, then the scanner's spans must equal them one for one, in the same
// order. The bytewise form is always checked, and the vectorised form only when it is available.
// The patterns are compiled once, on the first call.
struct Checked {
  word_scanners_detail::ScannedPattern scanned;
  std::shared_ptr<const Regex> engine;
};

std::vector<Checked> checked_patterns() {
  std::vector<Checked> checked;
  for (const auto& scanned : word_scanners_detail::scanned_patterns()) {
    checked.push_back({scanned, *Regex::compile(scanned.pattern)});
  }
  return checked;
}

std::vector<MatchSpan> engine_matches(const Regex& engine, std::string_view text) {
  std::vector<MatchSpan> matches;
  fuzz::require(engine.for_each_match(text, [&](MatchSpan span) -> Result<void> {
    matches.push_back(span);
    return ok();
  }).has_value());
  return matches;
}

void require_same_matches(const std::vector<MatchSpan>& expected, std::string_view text, MatchEndFunction scanner) {
  std::size_t index = 0;
  fuzz::require(for_each_scanned_match(text, scanner, [&](MatchSpan span) -> Result<void> {
    // The index test comes first, so a scanner that reports more matches than the engine fails
    // here instead of reading past the end of expected.
    fuzz::require(index < expected.size() && expected[index].start == span.start && expected[index].end == span.end);
    ++index;
    return ok();
  }).has_value());
  // Catches a scanner that stops early and reports fewer matches than the engine.
  fuzz::require(index == expected.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<Checked> patterns = checked_patterns();
  // Lossy decoding keeps the comparison to valid UTF-8, which is the only input the two must agree
  // on.
  const std::string text = decode_utf8_lossy(std::string(fuzz::as_text(data, size)));
  for (const Checked& pattern : patterns) {
    const std::vector<MatchSpan> expected = engine_matches(*pattern.engine, text);
    require_same_matches(expected, text, pattern.scanned.bytewise);
    if (ascii_runs_vectorised()) require_same_matches(expected, text, pattern.scanned.vectorised);
  }
  return 0;
}
