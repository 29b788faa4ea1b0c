/*
 * Reads and writes ranks files, where each token's bytes are stored as padded standard base64
 * followed by its decimal rank. Reading loads the whole file, checks for a stop request, and then
 * parse_ranks splits each line into two ASCII-whitespace fields. It decodes the base64 through a
 * table built at compile time, refuses repeated tokens and ranks, and returns the entries sorted
 * by rank. Writing encodes each entry with base64_append and sends one line at a time to a
 * BufferedWriter.
 */
#include "formats/ranks_file.hpp"

#include <array>
#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>

#include "util/file.hpp"
#include "util/hash.hpp"
#include "util/stop.hpp"

namespace vellum {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNotBase64 = 0xFF;

// Every byte outside the alphabet maps to kNotBase64, '=' included, so padding is accepted only
// where base64_decode strips it.
constexpr std::array<std::uint8_t, 256> decoding_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotBase64);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecoding = decoding_table();

// The bytes of padded standard base64, or nullopt when `text` is not that.
std::optional<Units<std::uint8_t>> base64_decode(std::string_view text) {
  // A length that is not a multiple of four fails; empty text passes and yields no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  Units<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i + padding < text.size(); ++i) {
    const std::uint8_t value = kDecoding[static_cast<unsigned char>(text[i])];
    if (value == kNotBase64) return std::nullopt;
    // Each character adds six bits, and once eight are available the top eight leave as a byte
    // while the rest are kept. For example, two characters give 12 bits: one byte and four bits
    // left over.
    bits = bits << 6 | value;
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> count));
      bits &= (1u << count) - 1;
    }
  }
  return bytes;  // bits left over in the last character are ignored, as common decoders do
}

void base64_append(std::span<const std::uint8_t> bytes, std::string& out) {
  std::size_t i = 0;
  // Each full group of three bytes becomes four characters.
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    for (const int shift : {18, 12, 6, 0}) out += kAlphabet[group >> shift & 0x3F];
  }
  // One leftover byte becomes two characters and "==", and two leftover bytes become three
  // characters and "=".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
    out += kAlphabet[group >> 18 & 0x3F];
    out += kAlphabet[group >> 12 & 0x3F];
    out += rest == 2 ? kAlphabet[group >> 6 & 0x3F] : '=';
    out += '=';
  }
}

// Line feeds are not included because lines are already split at them.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

Error bad_line(std::uint64_t line) {
  return Error::format("line " + std::to_string(line) + " of the ranks file is not a base64 token and a rank");
}

Result<IdTokens<std::uint8_t>> parse_ranks(std::string_view content, const std::stop_token& stop) {
  IdTokens<std::uint8_t> entries;
  PeriodicStopCheck stop_check(stop);
  // The line of each token: a token given twice would leave one of its ranks without a token.
  boost::unordered_flat_map<std::string_view, std::uint64_t, TextHash, TextEqual> line_of_token;
  std::uint64_t line_number = 0;
  for (std::size_t start = 0; start < content.size();) {
    if (auto status = stop_check(); !status) return std::unexpected(std::move(status.error()));
    // Line numbers in errors start at 1.
    ++line_number;
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    const std::string_view line = content.substr(start, end - start);
    // After the last line, start becomes content.size() + 1, which ends the loop.
    start = end + 1;
    std::string_view fields[2];
    std::size_t count = 0;
    for (std::size_t i = 0; i < line.size();) {
      while (i < line.size() && is_space(line[i])) ++i;
      if (i == line.size()) break;
      std::size_t field_end = i;
      while (field_end < line.size() && !is_space(line[field_end])) ++field_end;
      // A third field fails the line as soon as it is found.
      if (count == 2) return std::unexpected(bad_line(line_number));
      fields[count++] = line.substr(i, field_end - i);
      i = field_end;
    }
    // Lines of only spaces are skipped.
    if (count == 0) continue;
    if (count != 2) return std::unexpected(bad_line(line_number));
    auto token = base64_decode(fields[0]);
    std::uint64_t rank = 0;
    const auto [rank_end, problem] = std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), rank);
    // The rank must be decimal digits with nothing after them and must be below UINT32_MAX;
    // from_chars into an unsigned value also refuses a '-'.
    if (!token || problem != std::errc() || rank_end != fields[1].data() + fields[1].size() || rank >= UINT32_MAX) {
      return std::unexpected(bad_line(line_number));
    }
    // Keyed by the token's bytes, which its shared units keep in place (two texts may decode to
    // one token: bits left over in the last character are ignored).
    Token<std::uint8_t> units = make_token(*std::move(token));
    const std::string_view key(reinterpret_cast<const char*>(units->data()), units->size());
    // On a repeat, the first line stays in the map and is named in the error.
    const auto [entry, inserted] = line_of_token.try_emplace(key, line_number);
    if (!inserted) {
      return std::unexpected(Error::format("line " + std::to_string(line_number) +
                                           " of the ranks file gives the token of line " +
                                           std::to_string(entry->second) + " again"));
    }
    entries.emplace_back(static_cast<Idx>(rank), std::move(units));
  }
  const auto by_rank = [](const auto& a, const auto& b) { return a.first < b.first; };
  // Files written in rank order are already sorted and skip the sort; the stable sort keeps tokens
  // with equal ranks in file order for the check below.
  if (!std::is_sorted(entries.begin(), entries.end(), by_rank)) std::stable_sort(entries.begin(), entries.end(), by_rank);
  // After sorting, two tokens with the same rank sit side by side, so comparing neighbours finds
  // any repeat.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].first == entries[i - 1].first) {
      return std::unexpected(Error::format("rank " + std::to_string(entries[i].first) + " is given to two tokens"));
    }
  }
  return entries;
}

}  // namespace

Result<IdTokens<std::uint8_t>> read_ranks_file(const std::string& path, const std::stop_token& stop) {
  std::string content;
  if (auto status = read_whole_file(path, content); !status) return std::unexpected(std::move(status.error()));
  // The stop request is checked again after the possibly long read and before parsing starts.
  if (auto status = check_stop(stop); !status) return std::unexpected(std::move(status.error()));
  return in_file(parse_ranks(content, stop), path);
}

Result<void> write_ranks_file(const std::string& path, std::span<const std::pair<Idx, Token<std::uint8_t>>> entries) {
  auto writer = BufferedWriter::create(path);
  if (!writer) return std::unexpected(std::move(writer.error()));
  std::string line;
  // The line buffer is reused, and each line is written as soon as it is built; the ids are
  // written in the order given, not sorted here.
  for (const auto& [id, token] : entries) {
    line.clear();
    base64_append(*token, line);
    line += ' ';
    line += std::to_string(id);
    line += '\n';
    if (auto status = writer->write(line); !status) return status;
  }
  return writer->finish();
}

}  // namespace vellum
