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
  // A separator is a line break, the token, and a line break ending its line ("\n" or "\r\n").
  const std::string marker = "\n" + std::string(eot_token);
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
  // The length of the line break at `at` (1 for "\n", 2 for "\r\n", 0 for none), or nullopt when
  // more of the file must be read to tell.
  auto line_break_at = [&](std::size_t at) -> std::optional<std::size_t> {
    if (at < bytes.size() && bytes[at] == '\n') return 1;
    if (at + 1 < bytes.size()) return bytes[at] == '\r' && bytes[at + 1] == '\n' ? 2 : 0;
    if (at < bytes.size() && bytes[at] != '\r') return 0;
    return file_end ? std::optional<std::size_t>(0) : std::nullopt;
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
      // An end-of-text line right at a document's start: an empty document, passed over.
      const bool token_here = std::string_view(bytes).substr(start, eot_token.size()) == eot_token;
      const std::optional<std::size_t> ending =
          token_here ? line_break_at(start + eot_token.size()) : std::optional<std::size_t>(0);
      if (!ending || (!token_here && bytes.size() - start < eot_token.size() && !file_end)) {
        auto more = read_more();
        if (!more) return std::unexpected(std::move(more.error()));
        continue;
      }
      if (*ending > 0) {
        start += eot_token.size() + *ending;
        continue;
      }
      at_start = false;
      searched = start;
    }
    const std::size_t found = bytes.find(marker, searched);
    const std::optional<std::size_t> ending =
        found == std::string::npos ? std::optional<std::size_t>(0) : line_break_at(found + marker.size());
    if (found == std::string::npos || !ending) {
      searched = found != std::string::npos ? found
                                            : std::max(start, bytes.size() - std::min(bytes.size(), marker.size() - 1));
      auto more = read_more();
      if (!more) return std::unexpected(std::move(more.error()));
      if (*more || (found != std::string::npos && !ending)) continue;
      if (start < bytes.size()) add(start, bytes.size(), offset + bytes.size());
      out.next = offset + bytes.size();
      return out;
    }
    if (*ending == 0) {  // the token does not end its line: text
      searched = found + 1;
      continue;
    }
    const std::size_t separator_end = found + marker.size() + *ending;
    // The line break before the token belongs to the separator, "\r\n" as well as "\n".
    const std::size_t end = found > start && bytes[found - 1] == '\r' ? found - 1 : found;
    if (end > start) {
      add(start, end, offset + separator_end);
      document_bytes += end - start;
    }
    start = separator_end;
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
