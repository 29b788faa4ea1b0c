/*
 * Saves a word map as one JSON object mapping each word to its integer count, streamed member by
 * member through a buffered writer. It also loads such an object back into a WordMap, with read
 * and parse failures carrying the file's path.
 */
#include "pretokenizer/word_counter_file.hpp"

#include <charconv>

#include "util/file.hpp"
#include "util/json_text.hpp"

namespace vellum {

Result<void> save_word_counts(const std::string& path, const WordMap& counts) {
  auto writer = BufferedWriter::create(path);
  if (!writer) return std::unexpected(std::move(writer.error()));
  // Once the file is open, operating-system failures are reported as Json errors.
  auto as_json = [&path](Result<void> status) -> Result<void> {
    if (!status) return std::unexpected(Error::json(status.error().text()).in_file(path));
    return ok();
  };
  std::string member;
  // Twenty-four bytes hold any signed 64-bit value in decimal, which needs at most 20 characters.
  char number[24];
  bool first = true;
  if (auto status = as_json(writer->write("{")); !status) return status;
  for (const auto& [word, count] : counts) {
    member.clear();
    // A comma goes before every member but the first.
    if (!first) member += ',';
    first = false;
    append_json_string(member, word);
    member += ':';
    // to_chars returns the end of the digits it wrote, so only those digits are appended.
    member.append(number, std::to_chars(number, number + sizeof number, count).ptr);
    if (auto status = as_json(writer->write(member)); !status) return status;
  }
  if (auto status = as_json(writer->write("}")); !status) return status;
  // finish's failure is reported as a Json error too.
  return as_json(writer->finish());
}

Result<WordMap> load_word_counts(const std::string& path) {
  std::string content;
  if (auto status = read_whole_file(path, content); !status) {
    return std::unexpected(std::move(status.error()));
  }
  WordMap counts;
  auto status = read_integer_object(content, [&counts](std::string_view word, std::int64_t count, std::size_t,
                                                       std::size_t) -> Result<void> {
    // insert_or_assign means a word repeated in the file keeps its last count.
    counts.insert_or_assign(std::string(word), count);
    return ok();
  });
  // Read errors pass through as they are; only parse errors gain the path here.
  if (!status) return std::unexpected(status.error().in_file(path));
  return counts;
}

}  // namespace vellum
