// Streaming a Python iterable of texts into a counter in bounded batches (add_source of both
// counters).
//
// Items are pulled with the interpreter lock held and gathered into batches of at most
// `max_records` texts and, unless one text alone is larger, at most `max_bytes` bytes. Each full
// batch is counted without the lock: on the calling thread (no prefetch), or on the core's
// BatchWorker, one thread per call that counts a batch while the next is being filled
// (prefetch). Batches flushed before a failure stay counted. A signal handler that raises while
// the calling thread waits for counting (see interrupts.hpp), or a KeyboardInterrupt from the
// source, stops the counting at once: the batch being counted and the one being filled are
// dropped, and a note on the exception says how many texts, the first ones of the source, the
// counter holds.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "py/arguments.hpp"
#include "util/batch_worker.hpp"
#include "util/error.hpp"

namespace vellum::py {

// Counts one batch into the counter, all of it or (on a failure or a stop) nothing. Runs without
// the interpreter lock, possibly on the worker.
using CountBatch = BatchWorker<std::vector<std::string>>::Consume;

// The arguments shared by every add_source: source; keyword-only max_records, max_bytes, prefetch.
struct SourceArgs {
  AnyObject source;
  std::uint64_t max_records;
  std::uint64_t max_bytes;
  std::int64_t prefetch;
};

inline constexpr auto kSourceParams = params(
    arg(&SourceArgs::source, "source"), kwarg(&SourceArgs::max_records, "max_records", Default::of(4096)),
    kwarg(&SourceArgs::max_bytes, "max_bytes", Default::of(67108864)),
    kwarg(&SourceArgs::prefetch, "prefetch", Default::of(1)));

// Checks the limits (ValueError before anything is pulled), then streams the source into
// `count_batch`; returns None, or nullptr with the exception set.
PyObject* stream_source(const SourceArgs& args, const CountBatch& count_batch);

}  // namespace vellum::py
