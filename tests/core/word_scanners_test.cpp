// The hand-written word scanners against the regular-expression engine: character classes on
// every code point of the Basic Multilingual Plane and a sample beyond, every scanned pattern
// (both forms of its scanner) on random text of many scripts, and contractions after every
// character.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "pretokenizer/ascii_runs.hpp"
#include "pretokenizer/char_classes.hpp"
#include "pretokenizer/word_scanners.hpp"
#include "util/utf8.hpp"

namespace vellum {
namespace word_scanners_detail {

void PrintTo(const ScannedPattern& scanned, std::ostream* out) { *out << scanned.pattern; }

}  // namespace word_scanners_detail

namespace {

using word_scanners_detail::ScannedPattern;

std::vector<MatchSpan> engine_matches(std::string_view pattern, std::string_view text) {
  const auto engine = *Regex::compile(pattern);
  std::vector<MatchSpan> matches;
  EXPECT_TRUE(engine->for_each_match(text, [&](MatchSpan span) -> Result<void> {
    matches.push_back(span);
    return ok();
  }).has_value());
  return matches;
}

std::vector<MatchSpan> scanned_matches(MatchEndFunction scanner, std::string_view text) {
  std::vector<MatchSpan> matches;
  EXPECT_TRUE(for_each_scanned_match(text, scanner, [&](MatchSpan span) -> Result<void> {
    matches.push_back(span);
    return ok();
  }).has_value());
  return matches;
}

// The index of the first match where the two lists differ, or their common length.
std::size_t first_difference(const std::vector<MatchSpan>& a, const std::vector<MatchSpan>& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i].start == b[i].start && a[i].end == b[i].end) ++i;
  return i;
}

// Both forms of `scanned`'s scanner give the engine's matches on `text`.
void expect_engine_matches(const ScannedPattern& scanned, std::string_view text, const std::string& context) {
  const std::vector<MatchSpan> expected = engine_matches(scanned.pattern, text);
  std::vector<MatchEndFunction> forms = {scanned.bytewise};
  if (ascii_runs_vectorised()) forms.push_back(scanned.vectorised);
  for (const MatchEndFunction scanner : forms) {
    const std::vector<MatchSpan> got = scanned_matches(scanner, text);
    const std::size_t at = first_difference(expected, got);
    if (at == expected.size() && at == got.size()) continue;
    const std::size_t from = at < expected.size() ? expected[at].start : got[at].start;
    ADD_FAILURE() << context << ": pattern " << scanned.pattern << "\nfirst difference at match " << at
                  << ", byte " << from << ", text there " << quote_for_message(text.substr(from, 24))
                  << (scanner == scanned.bytewise ? " (byte by byte)" : " (vectorised)");
  }
}

TEST(CharClassesTest, EveryCodePointHasTheEnginesClasses) {
  for (char32_t c = 0; c <= 0x10FFFF; c += c < 0x10000 ? 1 : 61) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    ASSERT_EQ(classes_of(c), engine_classes_of(c)) << "U+" << std::hex << static_cast<unsigned>(c);
  }
}

// Characters of every class the patterns tell apart, from many scripts; random text repeats
// them into runs of up to 80 characters, so that runs cross 32-byte blocks anywhere.
const std::vector<char32_t> kCharacters = {
    'a', 'Z', 'S', 's', 'd', 'm', 't', 'l', 'L', 'v', 'r', 'E', 'e', '0', '9', ' ', ' ', '\t', '\n', '\r',
    '\v', '\f', '\'', '"', '_', '-', '.', '/', '!', '{', '$', '+', '~', 0x1F, 0x7F, 0x00,
    0xA9, 0x20AC, 0x2014, 0x3001, 0xFF01, 0x2665,                 // symbols and punctuation beyond ASCII
    0x85, 0xA0, 0x1680, 0x2000, 0x2028, 0x3000,                   // white space beyond ASCII
    0xE9, 0xC9, 0xDF, 0x3B3, 0x393, 0x436, 0x5D0, 0x628,          // Latin, Greek, Cyrillic, Hebrew, Arabic
    0x17F, 0x212A, 0x130, 0x1C5, 0x2B0, 0x1D2C,                   // long s, Kelvin, dotted I, title case, modifiers
    0x65E5, 0x672C, 0x3042, 0x30AB, 0xD55C, 0xE01, 0x1780,        // Han, kana, Hangul, Thai, Khmer
    0x663, 0xB2, 0xBD, 0x216B, 0xE53,                             // numbers of other scripts
    0x301, 0x200B, 0xE31, 0x17B6, 0x1F600, 0x10FFFF, 0xFFFD};     // marks, format, emoji, edges

std::string random_text(std::mt19937& rng, std::size_t runs) {
  std::uniform_int_distribution<std::size_t> pick(0, kCharacters.size() - 1);
  std::uniform_int_distribution<int> length(1, 80);
  std::bernoulli_distribution repeat(0.3);
  std::string text;
  for (std::size_t run = 0; run < runs; ++run) {
    const char32_t c = kCharacters[pick(rng)];
    const int copies = repeat(rng) ? length(rng) : 1;
    for (int copy = 0; copy < copies; ++copy) append_utf8(text, c);
  }
  return text;
}

class WordScannerTest : public testing::TestWithParam<ScannedPattern> {};

TEST_P(WordScannerTest, RandomTextOfManyScriptsGivesTheEnginesMatches) {
  std::mt19937 rng(20261213);
  for (int round = 0; round < 600; ++round) {
    expect_engine_matches(GetParam(), random_text(rng, 1 + static_cast<std::size_t>(round % 60)),
                          "round " + std::to_string(round));
    if (HasFailure()) return;
  }
}

// Contractions are matched without regard to case, as the engine folds case: every character
// after an apostrophe, alone and as either letter of the two-letter forms.
TEST_P(WordScannerTest, ContractionsAfterEveryCharacterGiveTheEnginesMatches) {
  std::string text;
  for (char32_t c = 1; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    for (const char* before : {"'", "x'", "'l", "'r", "'v"}) {
      text += before;
      append_utf8(text, c);
      text += "e ";
    }
    if (text.size() > 60000) {
      expect_engine_matches(GetParam(), text, "up to U+" + std::to_string(static_cast<unsigned>(c)));
      if (HasFailure()) return;
      text.clear();
    }
  }
  expect_engine_matches(GetParam(), text, "the last block");
}

// Fixed texts where the patterns' alternatives compete.
TEST_P(WordScannerTest, CompetingAlternativesGiveTheEnginesMatches) {
  for (const char* text : {"Hello WORLD HTTPServer don't DON'T we'LL you'Ve \u017F'\u017F x'\u017Fe",
                           "  leading\n\n  trailing  \r\n", "a \n  ", "\t\tx", " \u3000\u65E5\u672C", "12345 1/2//3\r\n/",
                           "e\u0301\u0301 \u0301x \u0301\u0301 A\u0301B \u01C5a \u02B0A \u02B0", "!!!abc ?!\n\nx",
                           "\u1780\u17B6\u1784 \u0E01\u0E31\u0E49", "x\u2028\u2029y", "\u00C9COLE\u00E9cole", ""}) {
    expect_engine_matches(GetParam(), text, quote_for_message(text));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryScannedPattern, WordScannerTest,
                         testing::ValuesIn(word_scanners_detail::scanned_patterns().begin(),
                                           word_scanners_detail::scanned_patterns().end()),
                         [](const testing::TestParamInfo<ScannedPattern>& info) {
                           return "pattern" + std::to_string(info.index);
                         });

TEST(WordScannerChoiceTest, OnlyTheExactTextOfAScannedPatternHasAScanner) {
  for (const ScannedPattern& scanned : word_scanners_detail::scanned_patterns()) {
    EXPECT_NE(word_scanner_for(scanned.pattern), nullptr) << scanned.pattern;
    EXPECT_EQ(word_scanner_for(std::string(scanned.pattern) + "|x"), nullptr) << scanned.pattern;
  }
}

TEST(AsciiRunsTest, BlockMeasureStopsAtTheFirstByteOutsideTheClass) {
  if (!ascii_runs_vectorised()) GTEST_SKIP() << "this processor has no AVX2";
  const auto digits = AsciiClassTables::of([](unsigned char byte) { return byte >= '0' && byte <= '9'; });
  for (std::size_t length : {0, 1, 31, 32, 33, 63, 64, 100}) {
    for (const char stop : {'a', '\x80', '\xFF', '/', ':'}) {
      std::string bytes(length, '7');
      bytes += stop;
      bytes += std::string(40, '7');
      // Blocks of 32 up to the stop, whatever lies behind it.
      EXPECT_EQ(ascii_class_prefix_avx2(bytes.data(), bytes.size(), digits), length) << length << " " << int(stop);
      // With fewer than 32 bytes left, the measure leaves the rest to the caller.
      EXPECT_EQ(ascii_class_prefix_avx2(bytes.data(), length, digits), length - length % 32);
    }
  }
}

}  // namespace
}  // namespace vellum
