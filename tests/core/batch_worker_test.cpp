/*
 * Tests for BatchWorker<Batch> using a consumer lambda. Each test builds a worker with a consumer
 * and a 5 ms interval, sends batches, calls finish, then reads items_consumed, failure or panic.
 * The callable given to send and finish answers whether to keep waiting: a test that answers true
 * keeps every wait going, and a false answer stops the batch in progress through the consumer's
 * stop_token. The last test covers a worker destroyed with no call to finish.
 */
#include "util/batch_worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vellum {
namespace {

using Batch = std::vector<int>;
using namespace std::chrono_literals;

TEST(BatchWorkerTest, ConsumesEveryBatchInOrder) {
  // Only the consumer writes `seen`, and the test reads it after finish, so the vector needs no
  // lock.
  std::vector<int> seen;
  const BatchWorker<Batch>::Consume consume = [&](Batch&& batch, const std::stop_token&) -> Result<void> {
    seen.insert(seen.end(), batch.begin(), batch.end());
    return ok();
  };
  BatchWorker<Batch> worker(consume, 5ms);
  // Ten batches of five give 0..4, 5..9 and so on up to 45..49, so in-order consumption leaves
  // seen[i] == i for all 50 items.
  for (int i = 0; i < 50; i += 5) ASSERT_TRUE(worker.send(Batch{i, i + 1, i + 2, i + 3, i + 4}, [] { return true; }));
  worker.finish([] { return true; });
  // items_consumed counts items, not batches: 10 batches × 5 items = 50.
  EXPECT_EQ(worker.items_consumed(), 50u);
  EXPECT_FALSE(worker.failure());
  ASSERT_EQ(seen.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
}

TEST(BatchWorkerTest, AFailedBatchEndsTheWorkAndRefusesLaterBatches) {
  const BatchWorker<Batch>::Consume consume = [](Batch&& batch, const std::stop_token&) -> Result<void> {
    // Only the batch starting with 2 fails, with an Io error that failure() must report later.
    if (batch.front() == 2) return std::unexpected(Error::io("full"));
    return ok();
  };
  BatchWorker<Batch> worker(consume, 5ms);
  EXPECT_TRUE(worker.send(Batch{1, 1}, [] { return true; }));
  EXPECT_TRUE(worker.send(Batch{2}, [] { return true; }));
  // The worker takes no batch after the one that failed.
  EXPECT_FALSE(worker.send(Batch{3}, [] { return true; }));
  worker.finish([] { return true; });
  ASSERT_TRUE(worker.failure());
  EXPECT_EQ(worker.failure()->kind(), ErrorKind::Io);
  // Only the two items of {1, 1} count. The failed batch {2} adds nothing, and {3} was never
  // taken.
  EXPECT_EQ(worker.items_consumed(), 2u);
}

TEST(BatchWorkerTest, AnAnsweredFalseWaitStopsTheBatchBeingConsumed) {
  std::atomic<bool> started = false;
  const BatchWorker<Batch>::Consume consume = [&](Batch&&, const std::stop_token& stop) -> Result<void> {
    started = true;
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    return std::unexpected(Error::interrupted());
  };
  BatchWorker<Batch> worker(consume, 5ms);
  ASSERT_TRUE(worker.send(Batch{1}, [] { return true; }));
  int polls = 0;
  // The callable answers true until the consumer has started. After that, polls 1 and 2 answer
  // true and poll 3 answers false, which requests the stop the consumer is spinning on.
  worker.finish([&] { return !started || ++polls < 3; });
  EXPECT_GE(polls, 3);
  ASSERT_TRUE(worker.failure());
  EXPECT_EQ(worker.failure()->kind(), ErrorKind::Interrupted);
  // The only batch ended in failure, so no item counts as consumed.
  EXPECT_EQ(worker.items_consumed(), 0u);
}

TEST(BatchWorkerTest, AnExceptionFromTheConsumerIsKeptForTheCaller) {
  const BatchWorker<Batch>::Consume consume = [](Batch&&, const std::stop_token&) -> Result<void> {
    throw std::runtime_error("broken");
  };
  BatchWorker<Batch> worker(consume, 5ms);
  EXPECT_TRUE(worker.send(Batch{1}, [] { return true; }));
  worker.finish([] { return true; });
  ASSERT_TRUE(worker.panic());
  // The consumer's exception does not become an Error. panic() keeps it as an exception_ptr that
  // the caller can rethrow.
  EXPECT_THROW(std::rethrow_exception(worker.panic()), std::runtime_error);
}

TEST(BatchWorkerTest, DestroyedUnfinishedItStopsAndJoins) {
  std::atomic<bool> stopped = false;
  const BatchWorker<Batch>::Consume consume = [&](Batch&&, const std::stop_token& stop) -> Result<void> {
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    stopped = true;
    return std::unexpected(Error::interrupted());
  };
  {
    BatchWorker<Batch> worker(consume, 5ms);
    // The worker leaves this scope with a batch still in its consumer and finish never called.
    ASSERT_TRUE(worker.send(Batch{1}, [] { return true; }));
  }
  // `stopped` is set only after the consumer sees a stop request. It is true here, so destruction
  // requested a stop and waited for the consumer thread.
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace vellum
