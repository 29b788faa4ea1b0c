#include "py/interrupts.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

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

bool run_watched(const std::function<void(const std::stop_token&)>& body) {
  const SignalWatch watch;
  PyThreadState* state = PyEval_SaveThread();
  bool raised = false;
  std::stop_source stop;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread worker;
  if (watch.enabled()) {
    try {
      worker = std::thread([&] {
        body(stop.get_token());
        const std::lock_guard lock(mutex);
        done = true;
        finished.notify_one();
      });
    } catch (const std::system_error&) {
      // No thread to be had: the work runs here, as it would on any other thread.
    }
  }
  if (worker.joinable()) {
    std::unique_lock lock(mutex);
    while (!finished.wait_for(lock, kSignalPollInterval, [&] { return done; })) {
      if (raised) continue;
      lock.unlock();
      raised = watch.raised(state);
      if (raised) stop.request_stop();
      lock.lock();
    }
    lock.unlock();
    worker.join();
  } else {
    body(std::stop_token{});
  }
  PyEval_RestoreThread(state);
  return raised;
}

}  // namespace vellum::py
