// Error: the one enumeration of expected failures of the core, and Result<T>.
//
// Every fallible core operation returns Result<T>; the error keeps the offending fragment
// (text, line, id) so that its message names it. The message is always its kind's fixed
// template; where the failure stands (a file, a line and column, the operating system's error
// number) is kept beside it as context, which the binding shows as notes and attributes.
// Broken internal invariants are not Errors: they throw InvariantViolation (see invariant.hpp).
// Errors are plain values, safe to move between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace vellum {

// The kinds in their fixed order; the numeric values are part of the contract.
enum class ErrorKind : std::uint8_t {
  Io,
  Regex,
  Json,
  MergeTxt,
  Utf8,
  InvalidPrintableChar,
  InvalidPrintableEscape,
  Oov,
  OovIdx,
  OovBytes,
  TrainStep,
  TargetVocabTooSmall,
  SpecError,
  BpeBuilder,
  InvalidBpeModel,
  FrequencyOverflow,
  SourceBatch,
  // Not a failure of the work: the caller asked long work to stop (see util/stop.hpp). It has
  // no message of its own; the binding raises what the caller's interrupt raised.
  Interrupted,
  // A file of a format beyond the ten classes' own (a ranks file): the text says what is wrong.
  Format,
};

class [[nodiscard]] Error {
 public:
  // One factory per kind, named after it; each takes the kind's payload.
  // `os_errno`: the operating system's error number, 0 for failures it did not report.
  static Error io(std::string text, int os_errno = 0) {
    Error error(ErrorKind::Io, std::move(text));
    error.os_errno_ = os_errno;
    return error;
  }
  static Error regex(std::string text) { return Error(ErrorKind::Regex, std::move(text)); }
  static Error json(std::string text) { return Error(ErrorKind::Json, std::move(text)); }
  static Error merge_txt(std::string text, std::uint64_t line) {
    return Error(ErrorKind::MergeTxt, std::move(text), line);
  }
  static Error utf8(std::string text) { return Error(ErrorKind::Utf8, std::move(text)); }
  static Error invalid_printable_char(char32_t c);
  static Error invalid_printable_escape(std::string text) {
    return Error(ErrorKind::InvalidPrintableEscape, std::move(text));
  }
  static Error oov(std::string text) { return Error(ErrorKind::Oov, std::move(text)); }
  static Error oov_idx(std::uint64_t idx) { return Error(ErrorKind::OovIdx, {}, idx); }
  static Error oov_bytes(std::string text) { return Error(ErrorKind::OovBytes, std::move(text)); }
  static Error train_step() { return Error(ErrorKind::TrainStep, {}); }
  static Error target_vocab_too_small(std::uint64_t requested, std::uint64_t current) {
    return Error(ErrorKind::TargetVocabTooSmall, {}, requested, current);
  }
  static Error spec_error(std::string text) { return Error(ErrorKind::SpecError, std::move(text)); }
  static Error bpe_builder(std::string text) { return Error(ErrorKind::BpeBuilder, std::move(text)); }
  static Error invalid_bpe_model(std::string text) {
    return Error(ErrorKind::InvalidBpeModel, std::move(text));
  }
  static Error frequency_overflow() { return Error(ErrorKind::FrequencyOverflow, {}); }
  static Error source_batch(std::string text) { return Error(ErrorKind::SourceBatch, std::move(text)); }
  static Error interrupted() { return Error(ErrorKind::Interrupted, {}); }
  static Error format(std::string text) { return Error(ErrorKind::Format, std::move(text)); }

  ErrorKind kind() const { return kind_; }
  // The text payload (empty for kinds without one); for InvalidPrintableChar the character as UTF-8.
  const std::string& text() const { return text_; }
  // The kind's message template with the payload filled in, e.g. "IO error: {}".
  std::string message() const;

  // This error with where its offending fragment stands, e.g. "line 3 column 7"; the message
  // is unchanged. The first position given is kept.
  Error located(std::string_view position) const;
  // This error with the file it concerns; the message is unchanged. The first path is kept.
  Error in_file(std::string_view path) const;

  // The context: empty (0 for the error number) where none was given.
  const std::string& position() const { return position_; }
  const std::string& path() const { return path_; }
  int os_errno() const { return os_errno_; }
  // The context in words, e.g. "in vocab.json at line 3 column 7"; empty without context.
  std::string context_note() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(ErrorKind kind, std::string text, std::uint64_t first = 0, std::uint64_t second = 0)
      : kind_(kind), text_(std::move(text)), first_(first), second_(second) {}

  ErrorKind kind_;
  std::string text_;
  std::uint64_t first_;
  std::uint64_t second_;
  std::string position_;
  std::string path_;
  int os_errno_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;

// "line L column C": the 1-based line and byte column of byte `offset` of `text` (offsets past
// the end count as the end), for messages that name a position in a file.
std::string line_and_column(std::string_view text, std::size_t offset);

// `result`, its error naming `path` as its file (see Error::in_file).
template <class T>
Result<T> in_file(Result<T>&& result, std::string_view path) {
  if (!result) return std::unexpected(result.error().in_file(path));
  return std::move(result);
}

// The success value of Result<void>.
inline Result<void> ok() { return {}; }

}  // namespace vellum
