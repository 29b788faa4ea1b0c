// Long calls that Ctrl-C can stop.
//
// Python runs signal handlers on the main thread only, and only when that thread looks for them
// with the interpreter lock held. While a long core call runs with the lock released, the
// calling thread therefore hands the work to a helper thread kept for the purpose and waits for
// it, taking the lock back every kSignalPollInterval to run the pending handlers. When one raises
// (KeyboardInterrupt, or whatever the handler raised), the work is asked to stop through its
// std::stop_token, is waited for, and the call ends with the handler's exception. The core stops
// only where its objects stay consistent (see util/stop.hpp). On other threads nothing can
// interrupt, and the work runs on the calling thread as before.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <type_traits>

#include "py/errors.hpp"

namespace vellum::py {

// How late a signal may be noticed; each look costs taking the interpreter lock once.
inline constexpr std::chrono::milliseconds kSignalPollInterval{20};

// Calls on inputs of at least this size (texts, batches) run interruptibly. Smaller ones end
// within a few milliseconds, well before a signal must be noticed, and keep their cost: no
// thread of their own is started for them.
inline constexpr std::size_t kInterruptibleInputBytes = std::size_t{1} << 20;

// Remembers the interpreter's main thread; called once at module initialisation.
bool load_main_thread();

// Looks for signals on behalf of a thread that waits with the interpreter lock released.
class SignalWatch {
 public:
  // Call with the interpreter lock held: whether this thread can run signal handlers at all.
  SignalWatch();

  bool enabled() const { return enabled_; }
  // With the lock released as `state` saved it: takes it back, runs the pending signal handlers
  // and releases it again. True when a handler raised; its exception is then set on this thread.
  bool raised(PyThreadState*& state) const;

 private:
  bool enabled_;
};

// Runs `body(stop)` with the interpreter lock released, watched for signals as described above;
// true when a signal handler raised (its exception is set, and `body` has returned). Call with
// the lock held. Requires: `body` does not throw (it may run on the helper thread).
bool run_watched(const std::function<void(const std::stop_token&)>& body);

// run_released for work that takes a stop token: its value, or std::nullopt with a Python
// exception set (the signal handler's, or the one that stands for a C++ exception it threw).
// When a handler raised, the work's value is dropped even if it had finished.
template <class Work>
auto run_interruptible(Work&& work, const ExceptionPolicy* policy = nullptr)
    -> std::optional<std::invoke_result_t<Work&, const std::stop_token&>> {
  std::optional<std::invoke_result_t<Work&, const std::stop_token&>> result;
  std::exception_ptr failure;
  const bool raised = run_watched([&](const std::stop_token& stop) {
    try {
      result.emplace(work(stop));
    } catch (...) {
      failure = std::current_exception();
    }
  });
  if (raised) return std::nullopt;
  if (failure) {
    raise_core_exception(failure, policy);
    return std::nullopt;
  }
  return result;
}

}  // namespace vellum::py
