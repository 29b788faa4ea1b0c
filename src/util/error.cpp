/*
 * Holds the parts of Error that are not inline: building its message, attaching context and making
 * a byte offset readable. located() and in_file() add context to a copy and leave the message
 * alone. context_note() turns that context into words. line_and_column() makes the position text
 * that callers pass to located().
 */
#include "util/error.hpp"

#include <algorithm>

#include "util/utf8.hpp"

namespace vellum {

Error Error::invalid_printable_char(char32_t c) {
  std::string text;
  // The character is kept as UTF-8 text, so message() can show it like any other text payload.
  append_utf8(text, c);
  return Error(ErrorKind::InvalidPrintableChar, std::move(text));
}

Error Error::located(std::string_view position) const {
  Error copy = *this;
  // Only an empty position is filled, so the first position given wins over any added later.
  if (copy.position_.empty()) copy.position_ = position;
  return copy;
}

Error Error::in_file(std::string_view path) const {
  Error copy = *this;
  if (copy.path_.empty()) copy.path_ = path;
  return copy;
}

std::string Error::context_note() const {
  std::string note;
  if (!path_.empty()) note = "in " + path_;
  if (!position_.empty()) note += (note.empty() ? "at " : " at ") + position_;
  return note;
}

std::string line_and_column(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
}

std::string Error::message() const {
  switch (kind_) {
    case ErrorKind::Io: return "IO error: " + text_;
    case ErrorKind::Regex: return "Regex error: " + text_;
    case ErrorKind::Json: return "Json error: " + text_;
    // first_ holds the line here, the index for OovIdx, and the requested size for
    // TargetVocabTooSmall; second_ holds the current size.
    case ErrorKind::MergeTxt: return "Merge txt error: " + text_ + " at line " + std::to_string(first_);
    case ErrorKind::Utf8: return "UTF-8 error: " + text_;
    case ErrorKind::InvalidPrintableChar:
    case ErrorKind::InvalidPrintableEscape: return "Character not in printable set: " + text_;
    case ErrorKind::Oov: return "Out of vocabulary: " + text_;
    case ErrorKind::OovIdx: return "Out of vocabulary idx: " + std::to_string(first_);
    case ErrorKind::OovBytes: return "Out of vocabulary bytes: " + text_;
    case ErrorKind::TrainStep: return "No more step could be performed";
    case ErrorKind::TargetVocabTooSmall:
      return "Target vocabulary size " + std::to_string(first_) +
             " is smaller than the current vocabulary size " + std::to_string(second_);
    case ErrorKind::SpecError: return "Specification error: " + text_;
    case ErrorKind::BpeBuilder: return "Bpe builder: " + text_;
    case ErrorKind::InvalidBpeModel: return "Invalid BPE model: " + text_;
    case ErrorKind::FrequencyOverflow: return "Frequency overflow";
    case ErrorKind::SourceBatch: return "Source batch error: " + text_;
    case ErrorKind::Interrupted: return "interrupted";
    case ErrorKind::Format: return text_;
  }
  // Every enumerator returns inside the switch, so only a value outside them reaches here.
  return "unknown error";
}

}  // namespace vellum
