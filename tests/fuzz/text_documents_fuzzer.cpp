// Text files of documents: read in runs of any size with blocks of any size, a file gives the
// documents that one plain split of its whole content gives, each resuming where the next starts.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/text_documents.hpp"
#include "memory_file.hpp"

using namespace vellum;

namespace {

constexpr std::string_view kEot = "<E>";

struct Span {
  std::uint64_t begin;
  std::uint64_t end;
  std::uint64_t after;
  bool operator==(const Span&) const = default;
};

// The length of the line break at `at` of `text`: 1 for "\n", 2 for "\r\n", 0 for none.
std::size_t line_break(std::string_view text, std::size_t at) {
  if (text.substr(at, 1) == "\n") return 1;
  return text.substr(at, 2) == "\r\n" ? 2 : 0;
}

// The documents of `text` as the format defines them, split in one pass over all of it.
std::vector<Span> plain_split(std::string_view text) {
  const std::string marker = "\n" + std::string(kEot);
  std::vector<Span> out;
  std::size_t pos = 0;
  bool at_start = true;
  while (true) {
    if (at_start && text.substr(pos, kEot.size()) == kEot && line_break(text, pos + kEot.size()) > 0) {
      pos += kEot.size() + line_break(text, pos + kEot.size());
      continue;
    }
    at_start = false;
    std::size_t found = text.find(marker, pos);
    while (found != std::string_view::npos && line_break(text, found + marker.size()) == 0) {
      found = text.find(marker, found + 1);
    }
    if (found == std::string_view::npos) {
      if (pos < text.size()) out.push_back({pos, text.size(), text.size()});
      return out;
    }
    const std::size_t after = found + marker.size() + line_break(text, found + marker.size());
    const std::size_t end = found > pos && text[found - 1] == '\r' ? found - 1 : found;
    if (end > pos) out.push_back({pos, end, after});
    pos = after;
    at_start = true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::MemoryFile input;
  if (size < 2) return 0;
  const std::size_t block_bytes = 1 + data[0] % 32;
  const std::size_t min_bytes = data[1] % 48;
  const std::string_view text = fuzz::as_text(data + 2, size - 2);
  const std::string& path = input.holding(text);
  const std::vector<Span> expected = plain_split(text);

  std::vector<Span> found;
  std::uint64_t offset = 0;
  while (true) {
    auto run = read_text_documents(path, offset, min_bytes, kEot, block_bytes);
    fuzz::require(run.has_value());
    fuzz::require(run->next >= offset && run->next <= text.size());
    for (const TextDocument& document : run->documents) {
      fuzz::require(document.begin < document.end && document.end <= run->bytes.size());
      const std::string_view read = std::string_view(run->bytes).substr(document.begin, document.end - document.begin);
      fuzz::require(read == text.substr(offset + document.begin, document.end - document.begin));
      // Checked as UTF-8 where it was read: the first bad byte's offset in the file, or none.
      const auto bad = first_invalid_utf8(read);
      fuzz::require(document.invalid_at == (bad ? std::optional<std::uint64_t>(offset + document.begin + *bad)
                                                 : std::nullopt));
      found.push_back({offset + document.begin, offset + document.end, document.after});
    }
    if (!run->documents.empty()) fuzz::require(run->documents.back().after <= run->next);
    if (run->next == offset) break;
    offset = run->next;
  }
  fuzz::require(found == expected);
  return 0;
}
