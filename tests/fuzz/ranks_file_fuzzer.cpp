// Ranks files: any bytes either fail to read or read into tokens that write and read back
// unchanged, in rank order with distinct ranks.
#include "formats/ranks_file.hpp"
#include "memory_file.hpp"

using namespace vellum;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::MemoryFile input;
  static fuzz::MemoryFile written;
  auto entries = read_ranks_file(input.holding(fuzz::as_text(data, size)));
  if (!entries) {
    fuzz::require(entries.error().kind() == ErrorKind::Format);
    return 0;
  }
  for (std::size_t i = 1; i < entries->size(); ++i) fuzz::require((*entries)[i - 1].first < (*entries)[i].first);
  fuzz::require(write_ranks_file(written.path(), *entries).has_value());
  auto again = read_ranks_file(written.path());
  fuzz::require(again.has_value() && again->size() == entries->size());
  for (std::size_t i = 0; i < entries->size(); ++i) {
    fuzz::require((*again)[i].first == (*entries)[i].first && *(*again)[i].second == *(*entries)[i].second);
  }
  return 0;
}
