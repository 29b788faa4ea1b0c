#include "bpe/encoder/word_cache.hpp"

#include <gtest/gtest.h>

#include "bpe/encoder/sightings.hpp"

#include <string>
#include <thread>
#include <vector>

namespace vellum {
namespace {

SharedIds ids_of(Idx id) { return std::make_shared<const TokenIds>(TokenIds{id}); }

TEST(WordCacheTest, StaysWithinItsBound) {
  const WordCache cache(64 * 8);
  for (int i = 0; i < 100'000; ++i) cache.insert("word" + std::to_string(i), ids_of(i));
  EXPECT_LE(cache.size(), 64u * 8);
  EXPECT_GT(cache.size(), 0u);
}

TEST(WordCacheTest, FrequentWordsSurviveAFloodOfOneOffWords) {
  const WordCache cache(64 * 16);
  std::vector<std::string> frequent;
  for (int i = 0; i < 64; ++i) frequent.push_back("frequent" + std::to_string(i));
  int kept = 0;
  for (int round = 0; round < 200; ++round) {
    for (const auto& word : frequent) {
      if (cache.find(word) == nullptr) cache.insert(word, ids_of(1));
    }
    for (int i = 0; i < 500; ++i) cache.insert("once" + std::to_string(round * 500 + i), ids_of(2));
  }
  for (const auto& word : frequent) kept += cache.find(word) != nullptr;
  EXPECT_GE(kept, 60);
}

TEST(WordCacheTest, ConcurrentUseIsSafe) {
  const WordCache cache(64 * 32);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 20'000; ++i) {
        const std::string word = "w" + std::to_string((i * 7 + t) % 3000);
        if (SharedIds ids = cache.find(word)) {
          EXPECT_EQ(ids->at(0), static_cast<Idx>((i * 7 + t) % 3000));
        } else {
          cache.insert(word, ids_of((i * 7 + t) % 3000));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_GT(cache.hits(), 0u);
}

TEST(SightingsTest, APieceIsMetBeforeFromItsSecondSightingOnAndTheFilterEmptiesWhenHalfFull) {
  Sightings sightings;
  EXPECT_FALSE(sightings.met_before(12345));
  EXPECT_TRUE(sightings.met_before(12345));
  EXPECT_FALSE(sightings.met_before(54321));
  // Two threads noting the same million pieces at once (no two on one bit): the first meeting
  // of each is new to exactly one of them unless an emptying ran in between, which only adds
  // new meetings; how many depends on how the threads interleave.
  std::vector<std::thread> threads;
  std::vector<int> news(2, 0);
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint64_t i = 0; i < 1'000'000; ++i) news[t] += !sightings.met_before(i * 0x9E3779B97F4A7C15ULL);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_GE(news[0] + news[1], 1'000'000);
  EXPECT_LE(news[0] + news[1], 2'000'000);
  // Alone, the filter empties once half its bits are set: a piece met before then is new again.
  Sightings alone;
  EXPECT_FALSE(alone.met_before(0));
  for (std::uint64_t i = 1; i < (std::uint64_t{1} << 19); ++i) alone.met_before(i * 0x9E3779B97F4A7C15ULL);
  EXPECT_FALSE(alone.met_before(0));
  (void)sightings.met_before(777);
  EXPECT_TRUE(sightings.met_before(777));
}

}  // namespace
}  // namespace vellum
