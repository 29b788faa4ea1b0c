// Long work asked to stop ends with Error::interrupted() and leaves its objects as if it had not
// started, or with the steps it completed; without a stop it runs as before.
#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <string>
#include <vector>

#include "bpe/encoder/encoder.hpp"
#include "bpe/trainer/trainer.hpp"
#include "bpe/unit_kinds.hpp"
#include "formats/model_files.hpp"
#include "util/parallel.hpp"

namespace vellum {
namespace {

std::vector<std::pair<std::string_view, std::int64_t>> inventory() {
  // The words are static so that they outlive the returned string_views that point into them.
  static const std::vector<std::string> words = {"lower", "lowest", "newer", "newest", "wider", "widest"};
  std::vector<std::pair<std::string_view, std::int64_t>> items;
  // The counts run from 2 to 7, so no word has a count of zero or one.
  for (std::size_t i = 0; i < words.size(); ++i) items.emplace_back(words[i], static_cast<std::int64_t>(i + 2));
  return items;
}

// The trainer's tokens in id order, by content.
std::vector<std::vector<std::uint8_t>> tokens_of(const Trainer<ByteUnit>& trainer) {
  std::vector<std::vector<std::uint8_t>> tokens;
  for (std::size_t id = 0; id < trainer.vocab_size(); ++id) {
    const auto& token = *trainer.vocabulary().at(static_cast<Idx>(id));
    tokens.emplace_back(token.begin(), token.end());
  }
  return tokens;
}

TEST(StopTest, AFoldStopsSoonAfterTheRequest) {
  std::stop_source stop;
  std::atomic<int> folded{0};
  auto result = parallel_fold<int>(
      100'000,
      [&](std::size_t, int& sum) -> Result<void> {
        // The stop is requested from inside the 100th item, but other workers may already have
        // begun more items, so only an upper bound is checked below.
        if (++folded == 100) stop.request_stop();
        ++sum;
        return ok();
      },
      [](int& into, int&& from) -> Result<void> {
        into += from;
        return ok();
      },
      stop.get_token());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Interrupted);
  EXPECT_LT(folded.load(), 100'000);
}

TEST(StopTest, AStoppedTrainerKeepsItsStateAndTrainsOnAsIfNeverStopped) {
  // This trainer runs straight to 275 without a stop and gives the reference tokens.
  Trainer<ByteUnit> fresh({}, TrainerOptions{});
  ASSERT_TRUE(fresh.replace_inventory(inventory()).has_value());
  ASSERT_TRUE(fresh.train_until(275).has_value());

  Trainer<ByteUnit> trainer({}, TrainerOptions{});
  ASSERT_TRUE(trainer.replace_inventory(inventory()).has_value());
  ASSERT_TRUE(trainer.train_until(262).has_value());
  std::stop_source stop;
  // The stop is requested before the call, so train_until returns Interrupted without adding a
  // token.
  stop.request_stop();
  auto stopped = trainer.train_until(275, stop.get_token());
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind(), ErrorKind::Interrupted);
  // 262 is where the earlier call ended.
  EXPECT_EQ(trainer.vocab_size(), 262u);
  // The interrupted initialisation left no half-counted pair store behind.
  auto step = trainer.step();
  ASSERT_FALSE(step.has_value());
  EXPECT_EQ(step.error().kind(), ErrorKind::TrainStep);

  ASSERT_TRUE(trainer.train_until(275).has_value());
  // Tokens and their id order match the run that was never stopped.
  EXPECT_EQ(tokens_of(trainer), tokens_of(fresh));
}

TEST(StopTest, EncodingLooksForAStopEvery16384Pieces) {
  Trainer<ByteUnit> trainer({}, TrainerOptions{});
  ASSERT_TRUE(trainer.replace_inventory(inventory()).has_value());
  ASSERT_TRUE(trainer.train_until(270).has_value());
  auto model = trainer.validate_model();
  ASSERT_TRUE(model.has_value());
  auto built = build_encoder(*model, EncoderOptions{});
  ASSERT_TRUE(built.has_value());
  const auto& encoder = std::get<std::shared_ptr<const Encoder<ByteUnit>>>(*built);
  std::stop_source stop;
  stop.request_stop();
  std::string text;
  // The first 1000 bytes hold too few pieces to reach a stop check, so that encode finishes
  // although the stop is already requested, while the full text reaches one.
  for (int i = 0; i < 10'000; ++i) text += " lowest newer";
  EXPECT_TRUE(encoder->encode(text.substr(0, 1000), stop.get_token()).has_value());
  auto stopped = encoder->encode(text, stop.get_token());
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind(), ErrorKind::Interrupted);
  // Without a stop token, the same text encodes in full.
  EXPECT_TRUE(encoder->encode(text).has_value());
}

}  // namespace
}  // namespace vellum
