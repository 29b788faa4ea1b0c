// JSON lines files: read in runs of any size with blocks of any size, a file gives the documents,
// lines without one, and unparsed lines that one reading of it in a single block gives, and each
// run resumes where the last ended.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "formats/json_lines.hpp"
#include "memory_file.hpp"

using namespace vellum;

namespace {

struct Reading {
  std::vector<std::tuple<std::string, std::int64_t>> documents;  // text, where reading resumes after it
  std::vector<std::uint64_t> missing;
  std::vector<std::tuple<std::uint64_t, std::string>> unparsed;
  bool operator==(const Reading&) const = default;
};

Reading read_all(const std::string& path, std::size_t size, std::size_t min_bytes, std::size_t threads,
                 std::size_t block_bytes) {
  Reading out;
  std::uint64_t offset = 0;
  std::uint64_t line = 1;
  while (true) {
    auto run = read_json_lines(path, offset, line, min_bytes, "text", threads, block_bytes);
    fuzz::require(run.has_value());
    fuzz::require(run->next >= offset && run->next <= size && run->next_line >= line);
    fuzz::require(run->places.size() == run->afters.size());
    for (std::size_t i = 0; i < run->places.size(); ++i) {
      out.documents.emplace_back(std::string(run->document(i)), run->afters[i]);
    }
    out.missing.insert(out.missing.end(), run->missing.begin(), run->missing.end());
    if (run->unparsed) out.unparsed.emplace_back(run->unparsed->first, run->unparsed->second);
    if (run->next == offset) return out;
    offset = run->next;
    line = run->next_line;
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
  const Reading whole = read_all(path, text.size(), std::numeric_limits<std::size_t>::max(), 1, 1 << 20);
  fuzz::require(read_all(path, text.size(), min_bytes, 1 + data[0] / 32 % 4, block_bytes) == whole);
  return 0;
}
