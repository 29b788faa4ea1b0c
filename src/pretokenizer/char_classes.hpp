// The character classes the hand-written word scanners tell apart, for any code point, taken
// from the regular-expression engine itself: each class is the set of characters its engine
// pattern matches, computed one block of 256 code points at a time on first use. A scanner
// built on these classes agrees with the engine on every character by construction, and the
// library carries no Unicode tables of its own. Blocks are published atomically; any number of
// threads may scan at once.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "pretokenizer/ascii_runs.hpp"
#include "util/utf8.hpp"

namespace vellum {

// Class bits; a character may have several (a mark is both kCasedUpper and kCasedLower).
enum CharClass : unsigned char {
  kLetter = 1,       // \p{L}
  kNumber = 2,       // \p{N}
  kSpace = 4,        // \s
  kCasedUpper = 8,   // [\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]: upper case, title case, or caseless
  kCasedLower = 16,  // [\p{Ll}\p{Lm}\p{Lo}\p{M}]: lower case, or caseless
  kPunctuationOrSymbol = 32,  // [\p{P}\p{S}]
};

namespace char_classes_detail {

// ASCII, written out so that the hottest look-up is a constant array read that any static
// initialiser may use (a test holds it to the engine): letters A-Z and a-z, digits, and the
// white space \t \n \v \f \r and space, and the rest of the printable characters, each
// punctuation or a symbol.
constexpr std::array<unsigned char, 128> kAsciiClasses = [] {
  std::array<unsigned char, 128> table{};
  for (unsigned char byte = 'A'; byte <= 'Z'; ++byte) table[byte] = kLetter | kCasedUpper;
  for (unsigned char byte = 'a'; byte <= 'z'; ++byte) table[byte] = kLetter | kCasedLower;
  for (unsigned char byte = '0'; byte <= '9'; ++byte) table[byte] = kNumber;
  for (unsigned char byte = '\t'; byte <= '\r'; ++byte) table[byte] = kSpace;
  table[' '] = kSpace;
  for (unsigned char byte = '!'; byte <= '~'; ++byte) {
    if (table[byte] == 0) table[byte] = kPunctuationOrSymbol;
  }
  return table;
}();

// The classes of code point `c` >= 128 (any scalar value), from the engine.
unsigned char classes_beyond_ascii(char32_t c);

}  // namespace char_classes_detail

// The classes of ASCII byte `byte` (< 0x80).
inline unsigned char ascii_classes(unsigned char byte) { return char_classes_detail::kAsciiClasses[byte]; }

// The classes of code point `c` (any scalar value).
inline unsigned char classes_of(char32_t c) {
  return c < 128 ? ascii_classes(static_cast<unsigned char>(c)) : char_classes_detail::classes_beyond_ascii(c);
}

// The classes the engine gives code point `c`, computed afresh (tests hold the tables to it).
unsigned char engine_classes_of(char32_t c);

// The character at `pos` of valid UTF-8 text: its classes and the position after it.
struct ScannedChar {
  unsigned char classes;
  std::size_t next;
};

inline ScannedChar scan_char(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {ascii_classes(lead), pos + 1};
  const char32_t c = decode_utf8_at(text, pos);
  return {classes_of(c), pos};
}

inline bool is_letter(unsigned char classes) { return (classes & kLetter) != 0; }
inline bool is_number(unsigned char classes) { return (classes & kNumber) != 0; }
inline bool is_space(unsigned char classes) { return (classes & kSpace) != 0; }
// [^\s\p{L}\p{N}]
inline bool is_other(unsigned char classes) { return (classes & (kLetter | kNumber | kSpace)) == 0; }
inline bool is_cased_upper(unsigned char classes) { return (classes & kCasedUpper) != 0; }
inline bool is_cased_lower(unsigned char classes) { return (classes & kCasedLower) != 0; }
inline bool is_punctuation_or_symbol(unsigned char classes) { return (classes & kPunctuationOrSymbol) != 0; }

// The nibble tables of the ASCII bytes whose classes `Accept` takes.
template <bool (*Accept)(unsigned char)>
AsciiClassTables ascii_tables_of() {
  return AsciiClassTables::of([](unsigned char byte) { return Accept(ascii_classes(byte)); });
}

// The number of bytes (at least one) to step over from `pos`, whose ASCII byte belongs to the
// class of `tables`: when kVectorised (ascii_runs_vectorised() must hold), the run of such bytes
// measured 32 at a time, or one byte where it cannot be measured so; otherwise one byte.
template <bool kVectorised>
std::size_t ascii_run_step(std::string_view text, std::size_t pos, const AsciiClassTables& tables) {
  if constexpr (kVectorised) {
    const std::size_t measured = ascii_class_prefix_avx2(text.data() + pos, text.size() - pos, tables);
    return measured == 0 ? 1 : measured;  // 0 when fewer than 32 bytes remain
  } else {
    (void)text, (void)pos, (void)tables;
    return 1;
  }
}

// The end of the longest run from `pos` of characters whose classes `Accept` takes; `tables`
// are the ASCII bytes `Accept` takes (ascii_tables_of<Accept>). Both forms give the same end on
// every text.
template <bool kVectorised, bool (*Accept)(unsigned char)>
std::size_t class_run_end(std::string_view text, std::size_t pos, const AsciiClassTables& tables) {
  while (pos < text.size()) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
      if (!Accept(ascii_classes(lead))) break;
      pos += ascii_run_step<kVectorised>(text, pos, tables);
      continue;
    }
    const ScannedChar next = scan_char(text, pos);
    if (!Accept(next.classes)) break;
    pos = next.next;
  }
  return pos;
}

}  // namespace vellum
