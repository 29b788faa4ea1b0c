#include "pretokenizer/pre_tokenizer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellum {
namespace {

using Span = std::pair<std::size_t, std::size_t>;

Span span_of(const SpecialMatcher& matcher, std::string_view text, std::size_t from = 0, bool not_empty = false) {
  const std::optional<MatchSpan> found = matcher.find(text, from, not_empty);
  return found ? Span{found->start, found->end} : Span{99, 99};
}

TEST(SpecialMatcherTest, FindsTheLeftmostTokenAndTheFirstListedAmongThoseStartingThere) {
  const SpecialMatcher matcher({"<|a|>", "<|a|>x", "[.*]", "<|a|>"});
  EXPECT_EQ(span_of(matcher, "ab<|a|>x"), (Span{2, 7}));
  EXPECT_EQ(span_of(matcher, "[.*] <|a|>", 1), (Span{5, 10}));
  EXPECT_EQ(span_of(matcher, "<|a|"), (Span{99, 99}));
  EXPECT_TRUE(SpecialMatcher({}).empty());
  // A thousand long tokens, more than one regular expression of alternatives holds.
  std::vector<std::string> many;
  for (int i = 0; i < 1000; ++i) many.push_back("<|reserved_special_token_" + std::to_string(i) + "|>");
  const std::string text = "x <|reserved_special_token_1|> <|reserved_special_token_999|>";
  EXPECT_EQ(span_of(SpecialMatcher(many), text, 3), (Span{31, 61}));
}

TEST(SpecialMatcherTest, AnEmptyTokenMatchesAtEveryCharacterAfterTokensListedBeforeIt) {
  const SpecialMatcher matcher({"<s>", "", "</s>"});
  EXPECT_FALSE(matcher.empty());
  EXPECT_EQ(span_of(matcher, "a<s>"), (Span{0, 0}));
  EXPECT_EQ(span_of(matcher, "ab", 0, true), (Span{1, 1}));
  EXPECT_EQ(span_of(matcher, "a<s>", 0, true), (Span{1, 4}));
  EXPECT_EQ(span_of(matcher, "</s>", 0, true), (Span{0, 4}));
  EXPECT_EQ(span_of(matcher, "a</s>", 1), (Span{1, 1}));
  std::vector<Span> matches;
  ASSERT_TRUE(matcher
                  .for_each_match("\u00E9<s>",
                                  [&](const SpecialMatch& match) -> Result<void> {
                                    matches.emplace_back(match.token.start, match.token.end);
                                    return ok();
                                  })
                  .has_value());
  EXPECT_EQ(matches, (std::vector<Span>{{0, 0}, {2, 5}, {5, 5}}));
}

// Each match of `tokens` in `text` as the text its token takes, with brackets around it, and the
// text between matches as it stands.
std::string marked(const std::vector<std::string>& tokens, const SpecialTokenEdges& edges, std::string_view text) {
  std::string out;
  std::size_t end = 0;
  EXPECT_TRUE(SpecialMatcher(tokens, edges)
                  .for_each_match(text,
                                  [&](const SpecialMatch& match) -> Result<void> {
                                    EXPECT_LE(match.taken.start, match.token.start);
                                    EXPECT_GE(match.taken.end, match.token.end);
                                    out.append(text.substr(end, match.taken.start - end));
                                    out += "[" + std::string(text.substr(match.taken.start, match.taken.end - match.taken.start)) + "]";
                                    end = match.taken.end;
                                    return ok();
                                  })
                  .has_value());
  out.append(text.substr(end));
  return out;
}

TEST(SpecialMatcherTest, TokensTakeInTheWhiteSpaceBesideThemAndSingleWordOnesStandAlone) {
  const std::vector<std::string> tokens = {"<mask>", "ab", "<s>"};
  const SpecialTokenEdges edges{{"<mask>"}, {"<s>", "<mask>"}, {"ab"}};
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  for (const Case& test : {
           Case{"x  <mask>\t\ny", "x[  <mask>\t\n]y"},
           // Unicode white space (no-break space, ideographic space, line separator) is taken in too.
           Case{"x\u00A0\u3000<mask>\u2028y", "x[\u00A0\u3000<mask>\u2028]y"},
           // Not beyond the previous match: the first token's taken span ends where the next begins.
           Case{"<s>  <mask>", "[<s>  ][<mask>]"},
           Case{"<mask> <mask>", "[<mask> ][<mask>]"},
           // A single-word token beside a letter, digit, mark or underscore is not a match, and
           // the search goes on after it.
           Case{"ab cab ab_ ab1 \u00E9ab ab\u0301 (ab)", "[ab] cab ab_ ab1 \u00E9ab ab\u0301 ([ab])"},
           Case{"abab", "abab"},
           Case{"ab-ab", "[ab]-[ab]"},
       }) {
    EXPECT_EQ(marked(tokens, edges, test.text), test.expected) << test.text;
  }
  // Edges of tokens not listed change nothing.
  EXPECT_EQ(marked({"<s>"}, edges, " <s> ab "), " [<s> ]ab ");
}

TEST(PreTokenizerTest, SinkFailureStopsTheTraversalAndIsReturned) {
  PreTokenizerOptions options;
  options.special_tokens = {"<s>"};
  auto pre_tokenizer = PreTokenizer::create(options);
  ASSERT_TRUE(pre_tokenizer.has_value());
  std::vector<std::string> seen;
  auto status = pre_tokenizer->for_each_word("one two<s>three", [&](std::string_view word) -> Result<void> {
    seen.emplace_back(word);
    if (seen.size() == 2) return std::unexpected(Error::frequency_overflow());
    return ok();
  });
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().kind(), ErrorKind::FrequencyOverflow);
  EXPECT_EQ(seen, (std::vector<std::string>{"one", " two"}));
}

TEST(PreTokenizerTest, CopiesShareTheCompiledPatterns) {
  PreTokenizerOptions options;
  options.special_tokens = {"<s>"};
  options.pat_str = "\\w+";
  auto original = PreTokenizer::create(options);
  ASSERT_TRUE(original.has_value());
  const PreTokenizer copy = *original;
  EXPECT_EQ(&copy.pattern(), &original->pattern());
}

TEST(PreTokenizerTest, DefaultPatternIsCompiledOncePerProcess) {
  auto first = PreTokenizer::create({});
  auto second = PreTokenizer::create({});
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(&first->pattern(), &second->pattern());
}

// The words of `text`, with the special token <s>.
std::vector<std::string> words_of(PreTokenizerOptions options, std::string_view text) {
  options.special_tokens = {"<s>"};
  auto pre_tokenizer = PreTokenizer::create(options);
  EXPECT_TRUE(pre_tokenizer.has_value());
  std::vector<std::string> words;
  EXPECT_TRUE(pre_tokenizer->for_each_word(text, [&](std::string_view word) { words.emplace_back(word); }).has_value());
  return words;
}

TEST(PreTokenizerTest, IsolatingPatternsCutFirstAndTheWordPatternSeesEachPieceAlone) {
  PreTokenizerOptions options;
  options.pat_str = R"(\w+|\s+(?!\S)|\s+)";
  options.isolating_patterns = {R"(\d{1,3})", "[.]"};
  // "ab  " is a piece of its own: the lookahead cannot see the digits after it, so both spaces
  // stay one word; "!" and the piece "." match nothing and are dropped.
  EXPECT_EQ(words_of(options, "ab  12345 !x.y<s>7"),
            (std::vector<std::string>{"ab", "  ", "123", "45", " ", "x", "y", "7"}));
  options.keep_unmatched = true;
  EXPECT_EQ(words_of(options, "ab  12345 !x.y<s>7"),
            (std::vector<std::string>{"ab", "  ", "123", "45", " ", "!", "x", ".", "y", "7"}));
}

TEST(PreTokenizerTest, SegmentsArePutInTheNormalFormAroundSpecialTokensFoundAsGiven) {
  PreTokenizerOptions options;
  options.pat_str = R"(\S+|\s+)";
  options.normal_form = NormalForm::Nfkc;
  EXPECT_EQ(words_of(options, "e\u0301\uFB01 x<s>\u2460"),
            (std::vector<std::string>{"\u00E9fi", " ", "x", "1"}));
}

}  // namespace
}  // namespace vellum
