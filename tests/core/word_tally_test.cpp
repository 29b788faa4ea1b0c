// Word tallies keep short words under packed keys and long ones as text; these tests hold them
// to a plain map of text keys on words of every length around the packing limits, including
// words of zero bytes that only the packed length tells apart.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "pretokenizer/word_tally.hpp"

namespace vellum {
namespace {

// Random words of 1 to 20 bytes drawn from few byte values (zero among them), so that words
// repeat and many differ only in length or trailing zero bytes.
std::vector<std::string> random_words(std::mt19937& rng, std::size_t count) {
  std::uniform_int_distribution<std::size_t> length(1, 20);
  std::uniform_int_distribution<int> byte(0, 2);
  std::vector<std::string> words;
  for (std::size_t i = 0; i < count; ++i) {
    std::string word(length(rng), '\0');
    for (char& c : word) c = static_cast<char>(byte(rng) == 0 ? 0 : 'a' + byte(rng));
    words.push_back(std::move(word));
  }
  return words;
}

std::map<std::string, std::int64_t> entries(const OwnedWordTally& tally) {
  std::map<std::string, std::int64_t> result;
  tally.for_each([&](std::string_view word, std::int64_t count) {
    EXPECT_TRUE(result.emplace(std::string(word), count).second) << "word visited twice";
  });
  return result;
}

TEST(PackedTextTest, KeysAreDistinctAndViewTheirText) {
  const std::vector<std::string> texts = {"", std::string(1, '\0'), std::string(2, '\0'), "a", std::string("a\0", 2),
                                          "abcdefg", std::string("abcdefg\0", 8), "abcdefgh", "abcdefghi",
                                          std::string("abcdefgh\0", 9), "abcdefghijklmno"};
  std::vector<std::uint64_t> short_keys;
  std::vector<PackedMediumText> medium_keys;
  for (const auto& text : texts) {
    if (text.size() <= kMaxPackedTextBytes) {
      short_keys.push_back(pack_short_text(text));
      EXPECT_EQ(packed_text_view(short_keys.back()), text);
    } else {
      medium_keys.push_back(pack_medium_text(text));
      EXPECT_EQ(packed_text_view(medium_keys.back()), text);
    }
  }
  for (std::size_t i = 0; i < short_keys.size(); ++i) {
    for (std::size_t j = i + 1; j < short_keys.size(); ++j) EXPECT_NE(short_keys[i], short_keys[j]);
  }
  for (std::size_t i = 0; i < medium_keys.size(); ++i) {
    for (std::size_t j = i + 1; j < medium_keys.size(); ++j) EXPECT_FALSE(medium_keys[i] == medium_keys[j]);
  }
}

TEST(WordTallyTest, CountsAndCombinesLikeATextMap) {
  std::mt19937 rng(7);
  const auto first = random_words(rng, 5000);
  const auto second = random_words(rng, 3000);
  std::map<std::string, std::int64_t> expected;
  WordViewTally counted_first;
  WordViewTally counted_second;
  for (const auto& word : first) {
    ++expected[word];
    ASSERT_TRUE(count_word(counted_first, word).has_value());
  }
  for (const auto& word : second) {
    ++expected[word];
    ASSERT_TRUE(count_word(counted_second, word).has_value());
  }
  ASSERT_TRUE(WordViewTally::combine(counted_first, std::move(counted_second)).has_value());
  OwnedWordTally owned;
  ASSERT_TRUE(owned.absorb(counted_first).has_value());
  EXPECT_EQ(owned.size(), expected.size());
  EXPECT_EQ(entries(owned), expected);

  const auto sorted = sorted_word_counts(owned);
  ASSERT_EQ(sorted.size(), expected.size());
  auto next = expected.begin();
  for (const auto& [word, count] : sorted) {
    EXPECT_EQ(word, next->first);
    EXPECT_EQ(count, next->second);
    ++next;
  }
}

TEST(WordTallyTest, OverflowLeavesTheFailingCountUnchanged) {
  OwnedWordTally into;
  WordViewTally from;
  for (const std::string word : {"short", "medium word", "a word longer than fifteen bytes"}) {
    into.count_of(word) = INT64_MAX;
    from.count_of(word) = 1;
    OwnedWordTally copy = into;
    auto status = copy.absorb(from);
    ASSERT_FALSE(status.has_value()) << word;
    EXPECT_EQ(status.error().kind(), ErrorKind::FrequencyOverflow);
    EXPECT_EQ(entries(copy).at(word), INT64_MAX);
    into.count_of(word) = 0;
    from.count_of(word) = 0;
  }
}

}  // namespace
}  // namespace vellum
