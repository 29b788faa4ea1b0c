#include "py/interrupts.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include <unistd.h>

#include "py/references.hpp"

namespace vellum::py {
namespace {

unsigned long main_thread_ident = 0;

}  // namespace

bool load_main_thread() {
  const Ref threading = Ref::steal(PyImport_ImportModule("threading"));
  if (!threading) return false;
  const Ref main_thread = Ref::steal(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
  if (!main_thread) return false;
  const Ref ident = Ref::steal(PyObject_GetAttrString(main_thread.get(), "ident"));
  if (!ident) return false;
  main_thread_ident = PyLong_AsUnsignedLong(ident.get());
  return !PyErr_Occurred();
}

SignalWatch::SignalWatch() : enabled_(PyThread_get_thread_ident() == main_thread_ident) {}

bool SignalWatch::raised(PyThreadState*& state) const {
  if (!enabled_) return false;
  PyEval_RestoreThread(state);
  const bool raised = PyErr_CheckSignals() != 0;
  state = PyEval_SaveThread();
  return raised;
}

namespace {

// The one thread that runs the main thread's interruptible work, started on first use and kept
// for the life of the process (it is never destroyed: no destructor may join it at exit). A
// thread started for every call made get_words on 2-5 MB of CJK text 5-9% slower; a kept one
// costs nothing measurable. Only the main thread hands work over, and it waits for each job, so
// one job runs at a time; a call made meanwhile by a signal handler (which runs on the main
// thread during the wait) finds the helper in use and runs where it is called.
class Helper {
 public:
  // The helper of this process: a child made by fork gets a new one.
  static Helper* get() {
    static Helper* helper = nullptr;
    static pid_t owner = 0;
    if (helper == nullptr || owner != ::getpid()) {
      helper = new Helper();
      owner = ::getpid();
    }
    return helper;
  }

  // Whether a job was started and not yet waited for (read and written by the main thread only).
  bool in_use() const { return in_use_; }

  // Starts `body(stop)` on the helper; wait() must follow.
  void start(const std::function<void(const std::stop_token&)>& body, std::stop_token stop) {
    in_use_ = true;
    const std::lock_guard lock(mutex_);
    job_ = &body;
    stop_ = std::move(stop);
    done_ = false;
    changed_.notify_all();
  }

  // Waits for the job, calling `poll()` every kSignalPollInterval until it ends.
  template <class Poll>
  void wait(Poll&& poll) {
    std::unique_lock lock(mutex_);
    while (!changed_.wait_for(lock, kSignalPollInterval, [&] { return done_; })) {
      lock.unlock();
      poll();
      lock.lock();
    }
    in_use_ = false;
  }

 private:
  Helper() : thread_([this] { run(); }) {}

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return job_ != nullptr; });
      const auto* job = std::exchange(job_, nullptr);
      lock.unlock();
      (*job)(stop_);
      lock.lock();
      done_ = true;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void(const std::stop_token&)>* job_ = nullptr;
  std::stop_token stop_;
  bool done_ = true;
  bool in_use_ = false;
  std::thread thread_;
};

}  // namespace

bool run_watched(const std::function<void(const std::stop_token&)>& body) {
  const SignalWatch watch;
  Helper* helper = nullptr;
  if (watch.enabled()) {
    try {
      helper = Helper::get();
    } catch (const std::system_error&) {
      // No thread to be had: the work runs here, as it would on any other thread.
    }
    if (helper != nullptr && helper->in_use()) helper = nullptr;
  }
  PyThreadState* state = PyEval_SaveThread();
  bool raised = false;
  if (helper != nullptr) {
    std::stop_source stop;
    helper->start(body, stop.get_token());
    helper->wait([&] {
      if (raised) return;
      raised = watch.raised(state);
      if (raised) stop.request_stop();
    });
  } else {
    body(std::stop_token{});
  }
  PyEval_RestoreThread(state);
  return raised;
}

}  // namespace vellum::py
