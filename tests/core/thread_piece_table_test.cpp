// Pieces remembered per thread and per encoder: encoders that give one piece different ids
// never see each other's ids, however many a thread switches between, and a full table keeps
// what it holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bpe/encoder/encoder.hpp"
#include "bpe/encoder/thread_piece_table.hpp"
#include "bpe/unit_kinds.hpp"

namespace vellum {
namespace {

using ByteEncoder = Encoder<ByteUnit>;

// Every byte, then `extra` tokens with ids from 256 upward.
std::shared_ptr<const ByteEncoder> ranked_encoder(const std::vector<std::string>& extra) {
  IdTokens<std::uint8_t> vocabulary;
  Idx id = 0;
  for (int byte = 0; byte < 256; ++byte) {
    vocabulary.emplace_back(id++, make_token(Units<std::uint8_t>{static_cast<std::uint8_t>(byte)}));
  }
  for (const std::string& token : extra) vocabulary.emplace_back(id++, make_token(Units<std::uint8_t>(token.begin(), token.end())));
  EncoderOptions options;
  options.pat_str = R"(\S+|\s+)";
  auto encoder = ByteEncoder::from_ranks(vocabulary, {}, options);
  EXPECT_TRUE(encoder.has_value());
  return *encoder;
}

TEST(ThreadPieceTableTest, EncodersSwitchedOnOneThreadKeepTheirOwnIds) {
  // Six encoders (more than a thread keeps tables for) that each split the same short and
  // medium-length words differently.
  std::vector<std::shared_ptr<const ByteEncoder>> encoders;
  std::vector<TokenIds> expected;
  const std::string text = "abab abcdefghijkl abab";
  for (int variant = 0; variant < 6; ++variant) {
    std::vector<std::string> extra = {"ab", "abab", "abcdefgh", "ijkl"};
    extra.erase(extra.begin() + variant % 4);
    if (variant >= 4) std::swap(extra[0], extra[1]);
    encoders.push_back(ranked_encoder(extra));
    expected.push_back(*encoders.back()->encode(text));
  }
  for (int round = 0; round < 3; ++round) {
    for (std::size_t index = 0; index < encoders.size(); ++index) {
      EXPECT_EQ(*encoders[index]->encode(text), expected[index]) << "encoder " << index << ", round " << round;
    }
  }
  EXPECT_NE(expected[0], expected[1]);
}

TEST(ThreadPieceTableTest, AFullTableKeepsWhatItHoldsAndGivesNoOtherIds) {
  ThreadPieceTable& table = ThreadPieceTable::of_thread(ThreadPieceTable::new_owner());
  constexpr std::uint64_t kPieces = 600'000;  // more than a table holds
  std::uint64_t added = 0;
  for (std::uint64_t key = 0; key < kPieces && !table.full(); ++key, ++added) {
    const std::vector<Idx> ids = {static_cast<Idx>(key), static_cast<Idx>(key % 3)};
    table.add(key, std::span<const Idx>(ids.data(), 1 + key % 2));
  }
  ASSERT_LT(added, kPieces);
  for (std::uint64_t key = 0; key < kPieces; ++key) {
    const std::span<const Idx> ids = table.find(key);
    if (key >= added) {
      ASSERT_TRUE(ids.empty()) << key;
      continue;
    }
    ASSERT_EQ(ids.size(), 1 + key % 2) << key;
    ASSERT_EQ(ids[0], key);
    if (ids.size() == 2) {
      ASSERT_EQ(ids[1], key % 3);
    }
  }
}

TEST(ThreadPieceTableTest, LongPiecesKeepTheirIdsUntilTheTextBudgetIsSpent) {
  ThreadPieceTable& table = ThreadPieceTable::of_thread(ThreadPieceTable::new_owner());
  auto piece = [](std::size_t number) { return std::string(16 + number % 3000, 'y') + std::to_string(number); };
  std::size_t added = 0;
  for (; !table.long_full(); ++added) {
    const std::vector<Idx> ids = {static_cast<Idx>(added), static_cast<Idx>(added + 1)};
    table.add_long(piece(added), std::span<const Idx>(ids.data(), 1 + added % 2));
  }
  ASSERT_GT(added, 1000u);  // pieces of about 1.5 KB in 8 MB
  for (std::size_t number = 0; number < added + 10; ++number) {
    const std::span<const Idx> ids = table.find_long(piece(number));
    if (number >= added) {
      EXPECT_TRUE(ids.empty()) << number;
      continue;
    }
    ASSERT_EQ(ids.size(), 1 + number % 2) << number;
    EXPECT_EQ(ids[0], number);
  }
}

}  // namespace
}  // namespace vellum
