#include "formats/json_lines.hpp"

#include <algorithm>

#include <simdjson.h>

#include "util/file.hpp"

namespace vellum {
namespace {

bool is_blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  });
}

enum class LineKind { Document, Missing, Unparsed };

// The kind of a non-blank `line`, whose bytes are followed by at least SIMDJSON_PADDING readable
// bytes; for a document, its text is appended to `texts`.
LineKind read_line(simdjson::dom::parser& parser, std::string_view line, std::string_view text_field,
                   std::string& texts) {
  simdjson::dom::element root;
  if (parser.parse(line.data(), line.size(), false).get(root) != simdjson::SUCCESS) return LineKind::Unparsed;
  simdjson::dom::object object;
  if (root.get_object().get(object) != simdjson::SUCCESS) return LineKind::Missing;
  std::optional<std::string_view> text;
  for (const simdjson::dom::key_value_pair member : object) {
    if (member.key != text_field) continue;
    std::string_view value;
    text = member.value.get_string().get(value) == simdjson::SUCCESS ? std::optional(value) : std::nullopt;
  }
  if (!text) return LineKind::Missing;
  texts += *text;
  return LineKind::Document;
}

}  // namespace

Result<JsonLineDocuments> read_json_lines(const std::string& path, std::uint64_t offset, std::uint64_t line,
                                          std::size_t min_bytes, std::string_view text_field,
                                          std::size_t block_bytes) {
  block_bytes = std::max<std::size_t>(block_bytes, 1);
  auto file = ReadFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  JsonLineDocuments out;
  std::string bytes;
  std::string block;
  bool file_end = false;
  // Appends the next block, keeping the padding the parser reads past a line's end; false at the
  // end of the file.
  auto read_more = [&]() -> Result<bool> {
    if (file_end) return false;
    if (auto read = file->read_at(offset + bytes.size(), block_bytes, block); !read) {
      return std::unexpected(std::move(read.error()));
    }
    file_end = block.size() < block_bytes;
    bytes.reserve(bytes.size() + block.size() + simdjson::SIMDJSON_PADDING);
    bytes += block;
    return !block.empty();
  };

  simdjson::dom::parser parser;
  std::size_t start = 0;     // where the current line starts in `bytes`
  std::size_t searched = 0;  // where the search for its end goes on
  while (true) {
    const std::size_t newline = bytes.find('\n', searched);
    if (newline == std::string::npos) {
      searched = bytes.size();
      auto more = read_more();
      if (!more) return std::unexpected(std::move(more.error()));
      if (*more) continue;
      if (start == bytes.size()) break;  // the file ends with a line break, or is empty
    }
    const std::size_t end = newline == std::string::npos ? bytes.size() : newline;
    const std::size_t after = newline == std::string::npos ? end : end + 1;
    const std::string_view text = std::string_view(bytes).substr(start, end - start);
    if (!is_blank(text)) {
      switch (read_line(parser, text, text_field, out.texts)) {
        case LineKind::Document:
          out.ends.push_back(out.texts.size());
          out.afters.push_back(offset + after);
          break;
        case LineKind::Missing:
          out.missing.push_back(line);
          break;
        case LineKind::Unparsed:
          out.unparsed.emplace(line, std::string(text));
          break;
      }
    }
    start = searched = after;
    ++line;
    if (out.unparsed || out.texts.size() >= min_bytes || (after == bytes.size() && file_end)) break;
  }
  out.next = offset + start;
  out.next_line = line;
  return out;
}

}  // namespace vellum
