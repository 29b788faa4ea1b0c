#include "py/source_batches.hpp"

#include <exception>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "py/convert.hpp"
#include "py/interrupts.hpp"
#include "py/method.hpp"
#include "py/references.hpp"
#include "util/batch_worker.hpp"
#include "util/source_limits.hpp"

namespace vellum::py {

namespace {

using Batch = std::vector<std::string>;

// Adds to the pending exception a note saying how much of the source the counter holds, so that
// the rest of a source that can be read again can be counted after it.
void note_texts_counted(std::uint64_t texts) {
  add_note_to_pending("add_source: the counter holds the first " + std::to_string(texts) +
                      " texts of the source, counted before the interrupt; the rest were not counted");
}

// Hands full batches over for counting; remembers why the batching side stopped early.
class BatchSink {
 public:
  BatchSink(const CountBatch& count_batch, bool prefetch)
      : count_batch_(count_batch) {
    if (prefetch) worker_.emplace(count_batch, kSignalPollInterval);
  }

  // Counts or hands over `batch` of `bytes` bytes; false with a Python exception set on failure.
  bool flush(Batch&& batch, std::uint64_t bytes) {
    // Pulling items out of a source that runs no Python code (a list, a file) never looks for
    // signals, and neither does counting a batch shorter than a wait between two looks.
    if (watch_.enabled() && PyErr_CheckSignals() != 0) {
      interrupted_ = true;
      if (worker_) worker_->stop();
      return false;
    }
    if (worker_) {
      PyThreadState* state = PyEval_SaveThread();
      const bool sent = worker_->send(std::move(batch), [&] { return keep_waiting(state); });
      PyEval_RestoreThread(state);
      if (interrupted_) return false;
      if (!sent) PyErr_SetString(PyExc_RuntimeError, "source counter worker stopped");
      return sent;
    }
    const std::size_t texts = batch.size();
    std::optional<Result<void>> counted;
    std::exception_ptr failure;
    auto count = [&](const std::stop_token& stop) {
      try {
        counted.emplace(count_batch_(std::move(batch), stop));
      } catch (...) {
        failure = std::current_exception();
      }
    };
    if (bytes >= kInterruptibleInputBytes) {
      interrupted_ = run_watched(count);
      if (interrupted_) return false;
    } else {
      Py_BEGIN_ALLOW_THREADS
      count(std::stop_token{});
      Py_END_ALLOW_THREADS
    }
    if (failure) {
      raise_core_exception(failure, &kRuntimeErrors);
      return false;
    }
    if (!*counted) {
      raise_error(kRuntimeErrors, counted->error());
      return false;
    }
    texts_counted_ += texts;
    return true;
  }

  // Ends the worker and settles the outcome: a worker's panic or failure takes precedence over
  // the batching side's own exception (already set when `batching_ok` is false). A
  // KeyboardInterrupt from the source stops the worker at once, as a signal seen here does.
  bool finish(bool batching_ok) {
    if (!batching_ok && PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) interrupted_ = true;
    if (worker_) {
      if (interrupted_) worker_->stop();
      PyThreadState* state = PyEval_SaveThread();
      worker_->finish([&] { return keep_waiting(state); });
      PyEval_RestoreThread(state);
      if (worker_->panic()) {
        PyErr_Clear();
        PyErr_SetString(PyExc_RuntimeError, "source counter worker panicked");
        return false;
      }
      if (worker_->failure() && worker_->failure()->kind() != ErrorKind::Interrupted) {
        PyErr_Clear();
        raise_error(kRuntimeErrors, *worker_->failure());
        return false;
      }
      texts_counted_ = worker_->items_consumed();
    }
    if (interrupted_) note_texts_counted(texts_counted_);
    return batching_ok && !interrupted_;
  }

 private:
  // While waiting for the worker without the interpreter lock (saved in `state`): false once a
  // signal handler has raised, after which the worker is stopped.
  bool keep_waiting(PyThreadState*& state) {
    if (interrupted_) return false;
    if (!watch_.raised(state)) return true;
    interrupted_ = true;
    worker_->stop();
    return false;
  }

  const CountBatch& count_batch_;
  std::optional<BatchWorker<Batch>> worker_;
  SignalWatch watch_;
  bool interrupted_ = false;
  std::uint64_t texts_counted_ = 0;
};

bool raise_overflow() {
  PyErr_SetString(PyExc_OverflowError, "batch byte size overflow");
  return false;
}

bool item_as_text(PyObject* item, std::string_view& text) {
  if (!PyUnicode_Check(item)) return raise_cannot_convert(item, nullptr, "str");
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(item, &size);
  if (data == nullptr) return false;
  text = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

// Pulls every item and flushes batches as they fill; false with a Python exception set on the
// first failure of iteration, conversion or counting.
bool gather_batches(PyObject* iterator, const SourceLimits& limits, BatchSink& sink) {
  Batch batch;
  std::uint64_t batch_bytes = 0;
  while (true) {
    const Ref item = Ref::steal(PyIter_Next(iterator));
    if (!item) break;
    std::string_view text;
    if (!item_as_text(item.get(), text)) return false;
    std::uint64_t grown;
    const bool overflow = __builtin_add_overflow(batch_bytes, text.size(), &grown);
    if (!batch.empty() && (overflow || grown > limits.max_bytes || batch.size() >= limits.max_records)) {
      if (!sink.flush(std::exchange(batch, {}), batch_bytes)) return false;
      batch_bytes = 0;
      grown = text.size();
    } else if (overflow) {
      return raise_overflow();
    }
    batch.emplace_back(text);
    batch_bytes = grown;
  }
  if (PyErr_Occurred()) return false;
  return batch.empty() || sink.flush(std::move(batch), batch_bytes);
}

}  // namespace

PyObject* stream_source(const SourceArgs& args, const CountBatch& count_batch) {
  const auto limits = accept(parse_source_limits(args.max_records, args.max_bytes, args.prefetch));
  if (!limits) return nullptr;
  const Ref iterator = Ref::steal(PyObject_GetIter(args.source.object));
  if (!iterator) return nullptr;
  std::optional<BatchSink> sink;
  try {
    sink.emplace(count_batch, limits->prefetch);
  } catch (...) {
    raise_core_exception(std::current_exception(), &kRuntimeErrors);
    return nullptr;
  }
  const bool batching_ok = gather_batches(iterator.get(), *limits, *sink);
  if (!sink->finish(batching_ok)) return nullptr;
  Py_RETURN_NONE;
}

}  // namespace vellum::py
