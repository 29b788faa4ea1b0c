#include "formats/json_lines.hpp"

#include <algorithm>

#include <simdjson.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "util/file.hpp"

namespace vellum {
namespace {

// Lines parsed by one task: enough to keep its parser's set-up small beside them.
constexpr std::size_t kChunkBytes = 256 * 1024;

bool is_blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  });
}

enum class LineKind { Blank, Document, Missing, Unparsed };

struct LineSpan {
  std::size_t begin;
  std::size_t end;  // without the line break
};

// What the lines of one chunk hold: each line's kind and, for a document, where its text ends in
// `texts`.
struct ChunkLines {
  std::string texts;
  std::vector<std::pair<LineKind, std::size_t>> lines;
};

// The kind of `line`, whose bytes are followed by at least SIMDJSON_PADDING readable bytes; for a
// document, its text is appended to `texts`.
LineKind read_line(simdjson::dom::parser& parser, std::string_view line, std::string_view text_field,
                   std::string& texts) {
  if (is_blank(line)) return LineKind::Blank;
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
                                          std::size_t min_bytes, std::string_view text_field, std::size_t threads,
                                          std::size_t block_bytes) {
  block_bytes = std::max<std::size_t>(block_bytes, 1);
  auto file = ReadFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));

  // Whole lines from `offset` until they reach `min_bytes` or the file ends, with the padding the
  // parser reads past a line's end.
  std::string bytes;
  std::string block;
  std::vector<LineSpan> spans;
  std::size_t start = 0;     // where the next line starts in `bytes`
  std::size_t searched = 0;  // where the search for its end goes on
  bool file_end = false;
  while (start < min_bytes || spans.empty()) {
    const std::size_t newline = bytes.find('\n', searched);
    if (newline != std::string::npos) {
      spans.push_back({start, newline});
      start = searched = newline + 1;
      continue;
    }
    searched = bytes.size();
    if (!file_end) {
      if (auto read = file->read_at(offset + bytes.size(), block_bytes, block); !read) {
        return std::unexpected(std::move(read.error()));
      }
      file_end = block.size() < block_bytes;
      bytes.reserve(bytes.size() + block.size() + simdjson::SIMDJSON_PADDING);
      bytes += block;
      if (!block.empty()) continue;
      file_end = true;
    }
    if (start < bytes.size()) {  // a last line without a line break
      spans.push_back({start, bytes.size()});
      start = bytes.size();
    }
    break;
  }
  bytes.reserve(bytes.size() + simdjson::SIMDJSON_PADDING);

  // The lines in chunks, parsed in parallel, each chunk with a parser of its own.
  std::vector<std::size_t> chunk_starts{0};
  for (std::size_t i = 1, size = 0; i < spans.size(); ++i) {
    size += spans[i - 1].end - spans[i - 1].begin + 1;
    if (size >= kChunkBytes) {
      chunk_starts.push_back(i);
      size = 0;
    }
  }
  chunk_starts.push_back(spans.size());
  std::vector<ChunkLines> chunks(chunk_starts.size() - 1);
  auto parse_chunk = [&](std::size_t chunk) {
    simdjson::dom::parser parser;
    for (std::size_t i = chunk_starts[chunk]; i < chunk_starts[chunk + 1]; ++i) {
      const std::string_view text = std::string_view(bytes).substr(spans[i].begin, spans[i].end - spans[i].begin);
      const LineKind kind = read_line(parser, text, text_field, chunks[chunk].texts);
      chunks[chunk].lines.emplace_back(kind, chunks[chunk].texts.size());
    }
  };
  if (threads <= 1 || chunks.size() <= 1) {
    for (std::size_t chunk = 0; chunk < chunks.size(); ++chunk) parse_chunk(chunk);
  } else {
    tbb::task_arena arena(static_cast<int>(std::min(threads, chunks.size())));
    arena.execute([&] { tbb::parallel_for(std::size_t{0}, chunks.size(), parse_chunk); });
  }

  // Gathered in order, up to the first line that did not parse.
  JsonLineDocuments out;
  std::uint64_t next = offset + start;
  std::size_t index = 0;
  for (std::size_t chunk_index = 0; chunk_index < chunks.size(); ++chunk_index) {
    const ChunkLines& chunk = chunks[chunk_index];
    std::size_t text_begin = 0;
    for (const auto& [kind, text_end] : chunk.lines) {
      const LineSpan span = spans[index++];
      const std::uint64_t after = offset + std::min(span.end + 1, bytes.size());
      switch (kind) {
        case LineKind::Blank: break;
        case LineKind::Document:
          out.places.push_back({chunk_index, text_begin, text_end - text_begin});
          out.text_bytes += text_end - text_begin;
          out.afters.push_back(static_cast<std::int64_t>(after));
          break;
        case LineKind::Missing: out.missing.push_back(line); break;
        case LineKind::Unparsed: out.unparsed.emplace(line, bytes.substr(span.begin, span.end - span.begin)); break;
      }
      text_begin = text_end;
      ++line;
      if (out.unparsed) {
        next = after;
        break;
      }
    }
    if (out.unparsed) break;
  }
  out.texts.reserve(chunks.size());
  for (ChunkLines& chunk : chunks) out.texts.push_back(std::move(chunk.texts));
  out.next = next;
  out.next_line = line;
  return out;
}

}  // namespace vellum
