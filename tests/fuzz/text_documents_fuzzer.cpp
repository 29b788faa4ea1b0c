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

// The documents of `text` as the format defines them, split in one pass over all of it.
std::vector<Span> plain_split(std::string_view text) {
  const std::string separator = "\n" + std::string(kEot) + "\n";
  const std::string head = std::string(kEot) + "\n";
  std::vector<Span> out;
  std::size_t pos = 0;
  bool at_start = true;
  while (true) {
    if (at_start && text.substr(pos, head.size()) == head) {
      pos += head.size();
      continue;
    }
    const std::size_t found = text.find(separator, pos);
    if (found == std::string_view::npos) {
      if (pos < text.size()) out.push_back({pos, text.size(), text.size()});
      return out;
    }
    if (found > pos) out.push_back({pos, found, found + separator.size()});
    pos = found + separator.size();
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
