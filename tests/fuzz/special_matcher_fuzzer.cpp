// Differential: the special-token matcher against the regular-expression engine running the
// tokens as literal alternatives in list order. The input's first line lists the tokens,
// separated by "|" (an empty one included when two separators meet); the rest is the text. Any
// disagreement on valid UTF-8 text is a crash.
#include <string>
#include <vector>

#include "memory_file.hpp"
#include "pretokenizer/special_matcher.hpp"
#include "util/regex.hpp"
#include "util/utf8.hpp"

using namespace vellum;

namespace {

constexpr std::string_view kMetacharacters = "\\.+*?()|[]{}^$#";

std::string alternatives(const std::vector<std::string>& tokens) {
  std::string pattern;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) pattern += '|';
    for (const char c : tokens[i]) {
      if (kMetacharacters.find(c) != std::string_view::npos) pattern += '\\';
      pattern += c;
    }
  }
  return pattern;
}

std::vector<MatchSpan> matches_of(const Regex& regex, std::string_view text) {
  std::vector<MatchSpan> matches;
  fuzz::require(regex.for_each_match(text, [&](MatchSpan span) -> Result<void> {
    matches.push_back(span);
    return ok();
  }).has_value());
  return matches;
}

std::vector<MatchSpan> matches_of(const SpecialMatcher& matcher, std::string_view text) {
  std::vector<MatchSpan> matches;
  fuzz::require(matcher.for_each_match(text, [&](const SpecialMatch& match) -> Result<void> {
    fuzz::require(match.taken.start == match.token.start && match.taken.end == match.token.end);
    matches.push_back(match.token);
    return ok();
  }).has_value());
  return matches;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = decode_utf8_lossy(std::string(fuzz::as_text(data, size)));
  const std::size_t line_end = input.find('\n');
  if (line_end == std::string::npos) return 0;
  std::vector<std::string> tokens;
  for (std::size_t start = 0;;) {
    const std::size_t bar = input.find('|', start);
    tokens.push_back(input.substr(start, std::min(bar, line_end) - start));
    if (bar == std::string::npos || bar > line_end) break;
    start = bar + 1;
  }
  if (tokens.size() > 16) return 0;
  const std::string_view text = std::string_view(input).substr(line_end + 1);
  auto engine = Regex::compile(alternatives(tokens));
  fuzz::require(engine.has_value());
  const std::vector<MatchSpan> expected = matches_of(**engine, text);
  const std::vector<MatchSpan> found = matches_of(SpecialMatcher(tokens), text);
  fuzz::require(expected.size() == found.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    fuzz::require(expected[i].start == found[i].start && expected[i].end == found[i].end);
  }
  return 0;
}
