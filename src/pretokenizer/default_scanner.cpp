// Performance note: on English prose the engine's JIT scan of this pattern runs near 65 MB/s per
// core with one engine call per word; this scanner classifies ASCII from a static table and
// everything else from per-block tables, and runs at several hundred MB/s (bench/pretokenize.py).
#include "pretokenizer/default_scanner.hpp"

#include "pretokenizer/char_classes.hpp"
#include "util/invariant.hpp"

namespace vellum {
namespace {

const AsciiClassTables kLetterTables = ascii_tables_of<is_letter>();
const AsciiClassTables kNumberTables = ascii_tables_of<is_number>();
const AsciiClassTables kSpaceTables = ascii_tables_of<is_space>();
const AsciiClassTables kOtherTables = ascii_tables_of<is_other>();

template <bool kVectorised>
std::size_t match_end(std::string_view text, std::size_t start) {
  const char first = text[start];
  // '(?:[sdmt]|ll|ve|re)
  if (first == '\'' && start + 1 < text.size()) {
    const char a = text[start + 1];
    if (a == 's' || a == 'd' || a == 'm' || a == 't') return start + 2;
    if (start + 2 < text.size()) {
      const char b = text[start + 2];
      if ((a == 'l' && b == 'l') || (a == 'v' && b == 'e') || (a == 'r' && b == 'e')) return start + 3;
    }
  }
  // An optional space, then a run of letters, of numbers, or of other characters.
  const ScannedChar head = scan_char(text, start);
  std::size_t body = start;
  unsigned char body_classes = head.classes;
  if (first == ' ' && head.next < text.size()) {
    const ScannedChar after = scan_char(text, head.next);
    if (!is_space(after.classes)) {
      body = head.next;
      body_classes = after.classes;
    }
  }
  if (is_letter(body_classes)) return class_run_end<kVectorised, is_letter>(text, body, kLetterTables);
  if (is_number(body_classes)) return class_run_end<kVectorised, is_number>(text, body, kNumberTables);
  if (is_other(body_classes)) return class_run_end<kVectorised, is_other>(text, body, kOtherTables);
  // White space: the whole run when it reaches the end or more white space follows; otherwise
  // all but its last character, which then leads the next word (\s+(?!\S)), unless the run is
  // a single character (\s+).
  std::size_t last_start = start;
  std::size_t pos = start;
  while (pos < text.size()) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
      if (!is_space(ascii_classes(lead))) break;
      pos += ascii_run_step<kVectorised>(text, pos, kSpaceTables);
      last_start = pos - 1;  // ASCII white space is one byte per character
      continue;
    }
    const ScannedChar next = scan_char(text, pos);
    if (!is_space(next.classes)) break;
    last_start = pos;
    pos = next.next;
  }
  if (pos == text.size() || last_start == start) return pos;
  return last_start;
}

}  // namespace

namespace default_scanner_detail {

std::size_t match_end_bytewise(std::string_view text, std::size_t start) { return match_end<false>(text, start); }

std::size_t match_end_vectorised(std::string_view text, std::size_t start) {
  check_invariant(ascii_runs_vectorised(), "the vectorised scan needs AVX2");
  return match_end<true>(text, start);
}

}  // namespace default_scanner_detail

}  // namespace vellum
