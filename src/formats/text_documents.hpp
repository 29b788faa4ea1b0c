// Text files of documents: documents separated by a line holding only the end-of-text token,
// ended by "\n" or "\r\n". The line break before that line ("\n" or "\r\n") belongs to the
// separator, so "a\n<|endoftext|>\nb\n" and "a\r\n<|endoftext|>\r\nb\n" both hold "a" and "b\n"; an
// end-of-text line at a document's start (separators in a row, or at the start of the file)
// makes an empty document, and empty documents are passed over. A file without such lines is one
// document.
//
// The file is read a run of whole documents at a time, from a document's start, so that a file of
// any size is read in bounded memory (a single document is always read whole). Each document is
// checked as UTF-8 as it is read, so that every caller passes over or names a bad one alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace vellum {

struct TextDocument {
  // The document is bytes[begin, end) of its TextDocuments.
  std::size_t begin;
  std::size_t end;
  // The offset in the file where reading resumes after this document and its separator.
  std::uint64_t after;
  // The offset in the file of the document's first byte that is not part of valid UTF-8;
  // nullopt when the whole document is UTF-8 (every document is checked as it is read).
  std::optional<std::uint64_t> invalid_at = std::nullopt;
};

struct TextDocuments {
  std::string bytes;
  std::vector<TextDocument> documents;
  // Where the next run starts; the file's size once it is read to its end.
  std::uint64_t next = 0;

  std::string_view text(const TextDocument& document) const {
    return std::string_view(bytes).substr(document.begin, document.end - document.begin);
  }
};

// A run's documents parted by readability: the texts of the UTF-8 ones (views into the run),
// in order, with where reading resumes after each (signed, as the offsets of encoded documents
// are); where each of the others goes wrong; and the bytes of the readable ones.
struct ReadableDocuments {
  std::vector<std::string_view> texts;
  std::vector<std::int64_t> afters;
  std::vector<std::uint64_t> invalid_at;
  std::uint64_t text_bytes = 0;
};

[[nodiscard]] ReadableDocuments readable_documents(const TextDocuments& run);

// Bytes read at a time. Reading stops at the first separator after `min_bytes`, so up to one block
// past it is read again by the next run: a small block keeps that waste small, and the page cache
// makes it a copy.
inline constexpr std::size_t kTextBlockBytes = 256 * 1024;

// The non-empty documents of `path` from `offset`, which must be a document's start (0, or a
// `next` or `after` given before), until their bytes reach `min_bytes` or the file ends, read
// `block_bytes` (at least 1) at a time. Io for the file.
[[nodiscard]] Result<TextDocuments> read_text_documents(const std::string& path, std::uint64_t offset,
                                                        std::size_t min_bytes, std::string_view eot_token,
                                                        std::size_t block_bytes = kTextBlockBytes);

// The offset of the first byte of `bytes` that is not part of valid UTF-8; nullopt when all is.
[[nodiscard]] std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

}  // namespace vellum
