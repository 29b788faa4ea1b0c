// The default-pattern scanner measures ASCII runs by blocks where it can; these tests hold the
// block measure to the byte-by-byte scan on random text of many scripts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pretokenizer/ascii_runs.hpp"
#include "pretokenizer/default_scanner.hpp"
#include "util/utf8.hpp"

namespace vellum {
namespace {

using default_scanner_detail::match_end_bytewise;
using default_scanner_detail::match_end_vectorised;

// Characters of every class the pattern tells apart, from many scripts, each of which random
// text repeats into runs of up to 80 characters, so that runs cross 32-byte blocks anywhere.
const std::vector<char32_t> kCharacters = {
    'a', 'Z', 's', 'd', 'm', 't', 'l', 'v', 'r', 'e', '0', '9', ' ', '\t', '\n', '\r', '\v', '\f',
    '\'', '"', '_', '-', '.', '!', '{', 0x1F, 0x7F, 0x00,
    0x85, 0xA0, 0x1680, 0x2000, 0x2028, 0x3000,          // white space beyond ASCII
    0xE9, 0xDF, 0x3B3, 0x436, 0x5D0, 0x628,              // Latin, Greek, Cyrillic, Hebrew, Arabic
    0x65E5, 0x672C, 0x3042, 0x30AB, 0xD55C, 0xE01,       // Han, kana, Hangul, Thai
    0x663, 0xB2, 0xBD, 0x216B, 0xE53,                    // numbers of other scripts
    0x301, 0x200B, 0xE31, 0x1F600, 0x10FFFF, 0xFFFD};    // marks, format, emoji, edges

std::string random_text(std::mt19937& rng, std::size_t runs) {
  std::uniform_int_distribution<std::size_t> pick(0, kCharacters.size() - 1);
  std::uniform_int_distribution<int> length(1, 80);
  std::bernoulli_distribution repeat(0.6);
  std::string text;
  for (std::size_t run = 0; run < runs; ++run) {
    const char32_t c = kCharacters[pick(rng)];
    const int copies = repeat(rng) ? length(rng) : 1;
    for (int copy = 0; copy < copies; ++copy) append_utf8(text, c);
  }
  return text;
}

TEST(DefaultScannerTest, BlockMeasureGivesTheByteByByteEndsFromEveryCharacter) {
  if (!ascii_runs_vectorised()) GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937 rng(20261211);
  for (int round = 0; round < 400; ++round) {
    const std::string text = random_text(rng, 1 + static_cast<std::size_t>(round % 40));
    for (std::size_t start = 0; start < text.size(); ++start) {
      if ((static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) continue;  // not a boundary
      ASSERT_EQ(match_end_vectorised(text, start), match_end_bytewise(text, start))
          << "round " << round << ", start " << start;
    }
  }
}

TEST(DefaultScannerTest, BlockMeasureStopsAtTheFirstByteOutsideTheClass) {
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
