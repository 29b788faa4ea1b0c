// Stopping long work early, at the caller's request from another thread.
//
// Long core operations take a std::stop_token and check it where stopping leaves every object
// consistent: between file segments, between texts of a batch, between merge steps. A stopped
// operation returns Error::interrupted() and keeps nothing of its unfinished work; what it had
// completed before (merge steps, say) stays as it is. A default token never stops.
#pragma once

#include <cstdint>
#include <stop_token>

#include "util/error.hpp"

namespace vellum {

// Error::interrupted() once a stop has been requested.
[[nodiscard]] inline Result<void> check_stop(const std::stop_token& stop) {
  if (stop.stop_requested()) return std::unexpected(Error::interrupted());
  return ok();
}

// check_stop for loops over words or pieces: it looks at the token once every 16,384 calls, a
// few milliseconds of work at most, and costs a countdown otherwise. Not shared between threads.
class PeriodicStopCheck {
 public:
  explicit PeriodicStopCheck(const std::stop_token& stop) : stop_(stop) {}

  [[nodiscard]] Result<void> operator()() {
    if (--until_check_ != 0) return ok();
    until_check_ = kCallsBetweenChecks;
    return check_stop(stop_);
  }

 private:
  static constexpr std::uint32_t kCallsBetweenChecks = 16'384;
  const std::stop_token& stop_;
  std::uint32_t until_check_ = kCallsBetweenChecks;
};

}  // namespace vellum
