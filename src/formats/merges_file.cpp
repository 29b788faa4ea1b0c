/*
 * Turns merge lists into text and back. merges_file_text builds the whole file in memory and
 * write_merges_file hands it to a BufferedWriter. read_merges_file reads the whole file and gives
 * it to parse_merges_text, which works line by line on views into the content: trim and
 * split_at_whitespace handle Unicode whitespace, and parse_frequency reads the part after the
 * separator. Because the pieces stay views into the content, a failing token can be mapped back to
 * its line and column. The layout decides whether a version line or frequencies appear.
 */
#include "formats/merges_file.hpp"

#include <charconv>

#include "util/file.hpp"
#include "util/utf8.hpp"

namespace vellum {
namespace {

// Reading looks for its last occurrence in a line and takes what follows as the frequency.
constexpr std::string_view kSeparator = " => ";
constexpr std::string_view kVersion = "#version";
// Reading only checks that the first line starts with kVersion, so any version number after the
// marker is accepted.
constexpr std::string_view kVersionLine = "#version: 0.2\n";

// `text` without leading and trailing Unicode whitespace.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    // decode_utf8_at moves `next` past one character, and begin follows only when that character
    // was whitespace.
    if (!is_unicode_whitespace(decode_utf8_at(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && is_utf8_continuation(static_cast<unsigned char>(text[start]))) --start;
    std::size_t pos = start;
    if (!is_unicode_whitespace(decode_utf8_at(text, pos))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// The pieces of `text` between runs of Unicode whitespace.
std::vector<std::string_view> split_at_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t piece_start = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    // decode_utf8_at moves pos past the character whether or not it is whitespace, so start keeps
    // its first byte and a piece ends just before the space; "a  b" gives "a" and "b".
    const bool space = is_unicode_whitespace(decode_utf8_at(text, pos));
    if (space && piece_start != std::string_view::npos) {
      pieces.push_back(text.substr(piece_start, start - piece_start));
      piece_start = std::string_view::npos;
    } else if (!space && piece_start == std::string_view::npos) {
      piece_start = start;
    }
  }
  // A piece that runs to the end of text has no whitespace after it to close it.
  if (piece_start != std::string_view::npos) pieces.push_back(text.substr(piece_start));
  return pieces;
}

// A signed decimal with an optional sign; 0 when it is anything else.
std::int64_t parse_frequency(std::string_view text) {
  // A leading '+' is taken off here because from_chars accepts only '-'; "+-3" is refused
  // explicitly, or it would parse as -3.
  const bool plus = !text.empty() && text[0] == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text[0] == '-')) return 0;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters or a value outside int64 give 0, so "12x" and "99999999999999999999" both
  // read as 0.
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// A token's parse failure, with the token's position in the file.
Error token_error(const Error& error, std::string_view file, std::string_view token) {
  // The token is a view into the file's content, so its distance from file.data() is its byte
  // offset. This holds only for views taken from `file` itself.
  return error.located(line_and_column(file, static_cast<std::size_t>(token.data() - file.data())));
}

// The merges of a file's content.
template <class Unit>
Result<std::vector<MergeLine<Unit>>> parse_merges_text(std::string_view text, FileFormat format,
                                                       MergesLayout layout) {
  // The whole content is checked once up front, so the per-line decoding below only ever sees
  // valid UTF-8.
  if (valid_utf8_prefix_length(text) != text.size()) {
    return std::unexpected(Error::io("stream did not contain valid UTF-8"));
  }
  std::vector<MergeLine<Unit>> merges;
  std::uint64_t line_number = 0;
  // line_number counts every line from 0, including the blank lines that are skipped.
  for (std::size_t start = 0; start < text.size(); ++line_number) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // A '\r' is dropped only when a line feed follows it; on a final line without a line feed it
    // stays in the line.
    if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = next;
    if (trim(line).empty() || (layout == MergesLayout::Versioned && line_number == 0 && line.starts_with(kVersion))) {
      continue;
    }

    std::int64_t frequency = 0;
    std::string_view main_part = line;
    // Without the separator the frequency stays 0, as for the bare pairs of the Versioned layout.
    if (const std::size_t separator = line.rfind(kSeparator); separator != std::string_view::npos) {
      frequency = parse_frequency(trim(line.substr(separator + kSeparator.size())));
      main_part = line.substr(0, separator);
    }
    const std::vector<std::string_view> pieces = split_at_whitespace(trim(main_part));
    // One or three pieces, as in "a b c", fail with the zero-based line number, and nothing parsed
    // so far is returned.
    if (pieces.size() != 2) return std::unexpected(Error::merge_txt("main parts is not 2", line_number));
    auto left = parse_token_text<Unit>(format, pieces[0]);
    if (!left) return std::unexpected(token_error(std::move(left.error()), text, pieces[0]));
    auto right = parse_token_text<Unit>(format, pieces[1]);
    if (!right) return std::unexpected(token_error(std::move(right.error()), text, pieces[1]));
    merges.push_back(MergeLine<Unit>{make_token<Unit>(*std::move(left)), make_token<Unit>(*std::move(right)),
                                     frequency});
  }
  return merges;
}

}  // namespace

// Tokens are written with whitespace escaped, so a token holding whitespace stays one piece when
// split_at_whitespace reads it back. The Versioned layout writes the header and leaves frequencies
// out, so they read back as 0.
template <class Unit>
std::string merges_file_text(FileFormat format, std::span<const MergeLine<Unit>> merges, MergesLayout layout) {
  std::string text;
  if (layout == MergesLayout::Versioned) text += kVersionLine;
  for (const MergeLine<Unit>& merge : merges) {
    text += token_text<Unit>(format, *merge.left, Whitespace::Escaped);
    text += ' ';
    text += token_text<Unit>(format, *merge.right, Whitespace::Escaped);
    if (layout == MergesLayout::Frequencies) {
      text += kSeparator;
      text += std::to_string(merge.frequency);
    }
    text += '\n';
  }
  return text;
}

template <class Unit>
Result<void> write_merges_file(const std::string& path, FileFormat format, std::span<const MergeLine<Unit>> merges,
                               MergesLayout layout) {
  auto writer = BufferedWriter::create(path);
  if (!writer) return std::unexpected(std::move(writer.error()));
  // A failed write returns before finish, so the text is never finished partially written.
  if (auto status = writer->write(merges_file_text<Unit>(format, merges, layout)); !status) return status;
  return writer->finish();
}

template <class Unit>
Result<std::vector<MergeLine<Unit>>> read_merges_file(const std::string& path, FileFormat format,
                                                      MergesLayout layout) {
  std::string content;
  if (auto status = read_whole_file(path, content); !status) return std::unexpected(std::move(status.error()));
  // Parse errors keep the location that parse_merges_text gave them; the path is added around the
  // whole result.
  return in_file(parse_merges_text<Unit>(content, format, layout), path);
}

// Only the byte and Character instantiations exist, since the templates are defined in this file.
template std::string merges_file_text(FileFormat, std::span<const MergeLine<std::uint8_t>>, MergesLayout);
template std::string merges_file_text(FileFormat, std::span<const MergeLine<Character>>, MergesLayout);
template Result<void> write_merges_file(const std::string&, FileFormat, std::span<const MergeLine<std::uint8_t>>,
                                        MergesLayout);
template Result<void> write_merges_file(const std::string&, FileFormat, std::span<const MergeLine<Character>>,
                                        MergesLayout);
// Byte tokens have no canonical form to check, so every byte merge passes.
Result<void> check_canonical_merges(std::span<const MergeLine<std::uint8_t>>) { return ok(); }

Result<void> check_canonical_merges(std::span<const MergeLine<Character>> merges) {
  for (const MergeLine<Character>& merge : merges) {
    // The left token is checked before the right, so when both are bad the error names the left
    // one.
    for (const Token<Character>& token : {merge.left, merge.right}) {
      if (!is_canonical_content(*token)) {
        return std::unexpected(Error::invalid_bpe_model("merge token " + diagnostic_text(*token) +
                                                        " is not canonical homogeneous content"));
      }
    }
  }
  return ok();
}

template Result<std::vector<MergeLine<std::uint8_t>>> read_merges_file(const std::string&, FileFormat, MergesLayout);
template Result<std::vector<MergeLine<Character>>> read_merges_file(const std::string&, FileFormat, MergesLayout);

}  // namespace vellum
