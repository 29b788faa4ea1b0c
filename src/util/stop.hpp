// Stopping long work early, at the caller's request from another thread.
//
// Long core operations take a std::stop_token and check it where stopping leaves every object
// consistent: between file segments, between texts of a batch, between merge steps. A stopped
// operation returns Error::interrupted() and keeps nothing of its unfinished work; what it had
// completed before (merge steps, say) stays as it is. A default token never stops.
#pragma once

#include <stop_token>

#include "util/error.hpp"

namespace vellum {

// Error::interrupted() once a stop has been requested.
[[nodiscard]] inline Result<void> check_stop(const std::stop_token& stop) {
  if (stop.stop_requested()) return std::unexpected(Error::interrupted());
  return ok();
}

}  // namespace vellum
