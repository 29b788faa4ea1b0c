#include "formats/text_documents.hpp"

#include <algorithm>

#include <simdjson.h>

#include "util/file.hpp"
#include "util/utf8.hpp"

namespace vellum {

Result<TextDocuments> read_text_documents(const std::string& path, std::uint64_t offset, std::size_t min_bytes,
                                          std::string_view eot_token, std::size_t block_bytes) {
  block_bytes = std::max<std::size_t>(block_bytes, 1);
  auto file = ReadFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  const std::string separator = "\n" + std::string(eot_token) + "\n";
  const std::string_view head = std::string_view(separator).substr(1);  // an end-of-text line at a document's start
  TextDocuments out;
  std::string& bytes = out.bytes;
  std::string block;
  bool file_end = false;
  // Appends the next block; false at the end of the file.
  auto read_more = [&]() -> Result<bool> {
    if (file_end) return false;
    if (auto read = file->read_at(offset + bytes.size(), block_bytes, block); !read) {
      return std::unexpected(std::move(read.error()));
    }
    file_end = block.size() < block_bytes;
    bytes += block;
    return !block.empty();
  };

  // A document, bytes[begin, end), checked as UTF-8.
  auto add = [&](std::size_t begin, std::size_t end, std::uint64_t after) {
    const auto bad = first_invalid_utf8(std::string_view(bytes).substr(begin, end - begin));
    const std::optional<std::uint64_t> invalid_at = bad ? std::optional<std::uint64_t>(offset + begin + *bad) : std::nullopt;
    out.documents.push_back({begin, end, after, invalid_at});
  };
  std::size_t start = 0;     // where the current document starts in `bytes`
  std::size_t searched = 0;  // where the search for its separator goes on
  std::size_t document_bytes = 0;
  bool at_start = true;
  while (true) {
    if (at_start) {
      if (bytes.size() - start < head.size()) {
        auto more = read_more();
        if (!more) return std::unexpected(std::move(more.error()));
        if (*more) continue;
      }
      if (std::string_view(bytes).substr(start, head.size()) == head) {  // an empty document
        start += head.size();
        continue;
      }
      at_start = false;
      searched = start;
    }
    const std::size_t found = bytes.find(separator, searched);
    if (found == std::string::npos) {
      searched = std::max(start, bytes.size() - std::min(bytes.size(), separator.size() - 1));
      auto more = read_more();
      if (!more) return std::unexpected(std::move(more.error()));
      if (*more) continue;
      if (start < bytes.size()) add(start, bytes.size(), offset + bytes.size());
      out.next = offset + bytes.size();
      return out;
    }
    if (found > start) {
      add(start, found, offset + found + separator.size());
      document_bytes += found - start;
    }
    start = found + separator.size();
    at_start = true;
    if (document_bytes >= min_bytes) {
      out.next = offset + start;
      bytes.resize(start);  // what lies beyond is read again by the next run
      return out;
    }
  }
}

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  if (simdjson::validate_utf8(bytes.data(), bytes.size())) return std::nullopt;
  return valid_utf8_prefix_length(bytes);
}

ReadableDocuments readable_documents(const TextDocuments& run) {
  ReadableDocuments out;
  out.texts.reserve(run.documents.size());
  out.afters.reserve(run.documents.size());
  for (const TextDocument& document : run.documents) {
    if (document.invalid_at) {
      out.invalid_at.push_back(*document.invalid_at);
      continue;
    }
    out.texts.push_back(run.text(document));
    out.afters.push_back(static_cast<std::int64_t>(document.after));
    out.text_bytes += out.texts.back().size();
  }
  return out;
}

}  // namespace vellum
