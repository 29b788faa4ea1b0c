// BatchWorker<Batch>: one worker thread that consumes batches while the caller fills the next.
//
// The caller hands batches over one at a time through a zero-capacity HandOver, so at most one
// batch is being consumed while the next is gathered, and memory stays at two batches. The
// worker consumes each batch in full or not at all: it stops at the first batch that fails
// (remembering the error) and, once asked to stop, drops the batch it is on and every later one.
// Waiting calls take a `keep_waiting()` that is asked after every `poll` interval, so that a
// caller can look for signals while it waits; when it answers false the worker is stopped. A
// C++ exception escaping the consumer ends the worker and is kept for the caller to rethrow.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "util/error.hpp"
#include "util/hand_over.hpp"

namespace vellum {

template <class Batch>
class BatchWorker {
 public:
  // Consumes one batch, all of it or (on a failure or a stop) nothing; runs on the worker.
  using Consume = std::function<Result<void>(Batch&&, const std::stop_token&)>;

  // Starts the worker; `consume` must outlive it.
  BatchWorker(const Consume& consume, std::chrono::milliseconds poll)
      : poll_(poll), thread_([this, &consume] { run(consume); }) {}
  BatchWorker(const BatchWorker&) = delete;
  BatchWorker& operator=(const BatchWorker&) = delete;
  ~BatchWorker() {
    if (thread_.joinable()) {
      stop();
      finish([] { return true; });
    }
  }

  // Hands `batch` over once the worker is free; false when it was not taken (the worker has
  // ended, or `keep_waiting()` answered false).
  template <class KeepWaiting>
  bool send(Batch batch, KeepWaiting&& keep_waiting) {
    return channel_.send(std::move(batch), poll_, std::forward<KeepWaiting>(keep_waiting));
  }

  // Drops the batch being consumed and every later one.
  void stop() { stop_.request_stop(); }

  // Closes the channel and waits for the worker to end; call once.
  template <class KeepWaiting>
  void finish(KeepWaiting&& keep_waiting) {
    channel_.close();
    std::unique_lock lock(mutex_);
    while (!finished_.wait_for(lock, poll_, [&] { return done_; })) {
      lock.unlock();
      if (!keep_waiting()) stop();
      lock.lock();
    }
    lock.unlock();
    thread_.join();
  }

  // Read after finish(): the exception that escaped the consumer, the first failure (an
  // Interrupted error when it was stopped), and the items of the batches consumed in full.
  const std::exception_ptr& panic() const { return panic_; }
  const std::optional<Error>& failure() const { return failure_; }
  std::uint64_t items_consumed() const { return items_consumed_; }

 private:
  void run(const Consume& consume) {
    try {
      while (std::optional<Batch> batch = channel_.receive()) {
        const std::size_t items = batch->size();
        if (auto status = consume(std::move(*batch), stop_.get_token()); !status) {
          failure_ = std::move(status.error());
          break;
        }
        items_consumed_ += items;
      }
    } catch (...) {
      panic_ = std::current_exception();
    }
    channel_.stop_receiving();
    const std::lock_guard lock(mutex_);
    done_ = true;
    finished_.notify_all();
  }

  const std::chrono::milliseconds poll_;
  HandOver<Batch> channel_;
  std::stop_source stop_;
  std::optional<Error> failure_;
  std::exception_ptr panic_;
  std::uint64_t items_consumed_ = 0;
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace vellum
