// Performance note (bench/scanners.py: get_words on one thread, finding and counting the words,
// scanner against the engine on the same pattern): English prose and code 1.9-2.1 times the
// engine's speed with every production pattern (cl100k_base 172 MB/s on English prose against
// 87); Chinese, Japanese, Korean and Thai 1.0-1.2 times, where counting the long pieces costs
// more than finding them. In the o200k_base scanner, testing once whether a letter or mark can
// start the word at all, before trying the four ways the two letter alternatives can match,
// took its scan alone from 247 to 292 MB/s on English prose and code.
#include "pretokenizer/word_scanners.hpp"

#include <array>

#include "pretokenizer/char_classes.hpp"
#include "pretokenizer/default_scanner.hpp"

namespace vellum {
namespace {

constexpr std::size_t kNoMatch = std::string_view::npos;

// What tells the scanned patterns apart, beyond the parts they share: ' ?' before a run of other
// characters, the three kinds of white-space runs, and contractions.
struct Dialect {
  // Letters split by case (o200k): [^\r\n\p{L}\p{N}]? then upper-then-lower runs, each with an
  // optional contraction after it; otherwise [^\r\n\p{L}\p{N}]?\p{L}+, and contractions are
  // words of their own, tried first.
  bool cased_letters;
  // Numbers per word at most: \p{N}{1,3} or \p{N}.
  std::size_t max_digits;
  // [\r\n/]* after a run of other characters instead of [\r\n]*.
  bool slash_after_other;
  // \s++$ before \s*[\r\n] (cl100k): a white-space run that reaches the end is one word even
  // when it holds line breaks.
  bool space_to_end_first;
  // With cased letters: an optional contraction after each letter run (o200k), or none at all.
  bool letter_contractions;
  // Without cased letters: [\p{L}\p{M}]+ for \p{L}+, and [^\s\p{L}\p{M}\p{N}] for other
  // characters (Qwen3.5).
  bool marks_with_letters;
};

constexpr Dialect kCl100k{.cased_letters = false, .max_digits = 3, .slash_after_other = false,
                          .space_to_end_first = true, .letter_contractions = false, .marks_with_letters = false};
constexpr Dialect kLlama3{.cased_letters = false, .max_digits = 3, .slash_after_other = false,
                          .space_to_end_first = false, .letter_contractions = false, .marks_with_letters = false};
constexpr Dialect kQwen2{.cased_letters = false, .max_digits = 1, .slash_after_other = false,
                         .space_to_end_first = false, .letter_contractions = false, .marks_with_letters = false};
constexpr Dialect kQwen35{.cased_letters = false, .max_digits = 1, .slash_after_other = false,
                          .space_to_end_first = false, .letter_contractions = false, .marks_with_letters = true};
constexpr Dialect kO200k{.cased_letters = true, .max_digits = 3, .slash_after_other = true,
                         .space_to_end_first = false, .letter_contractions = true, .marks_with_letters = false};
constexpr Dialect kTekken{.cased_letters = true, .max_digits = 1, .slash_after_other = true,
                          .space_to_end_first = false, .letter_contractions = false, .marks_with_letters = false};

// \p{M}: the characters both cased classes take (caseless) that are no letters.
bool is_mark(unsigned char classes) {
  constexpr unsigned char kCaseless = kCasedUpper | kCasedLower;
  return (classes & kCaseless) == kCaseless && !is_letter(classes);
}
// [\p{L}\p{M}]
bool is_letter_or_mark(unsigned char classes) { return is_letter(classes) || is_mark(classes); }
// [^\s\p{L}\p{M}\p{N}]
bool is_other_than_mark(unsigned char classes) { return is_other(classes) && !is_mark(classes); }

// The letter runs and the runs of other characters of a dialect.
template <Dialect kDialect>
constexpr auto kIsLetter = kDialect.marks_with_letters ? is_letter_or_mark : is_letter;
template <Dialect kDialect>
constexpr auto kIsOther = kDialect.marks_with_letters ? is_other_than_mark : is_other;

const AsciiClassTables kLetterTables = ascii_tables_of<is_letter>();
const AsciiClassTables kOtherTables = ascii_tables_of<is_other>();
const AsciiClassTables kCasedUpperTables = ascii_tables_of<is_cased_upper>();
const AsciiClassTables kCasedLowerTables = ascii_tables_of<is_cased_lower>();

bool is_line_break(char c) { return c == '\r' || c == '\n'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// (?i:'s|'t|'re|'ve|'m|'ll|'d) at `pos`: its end, or kNoMatch. Caseless as the engine matches
// it, which also takes U+017F (long s) for s.
std::size_t contraction_end(std::string_view text, std::size_t pos) {
  if (pos + 1 >= text.size() || text[pos] != '\'') return kNoMatch;
  const char a = ascii_lower(text[pos + 1]);
  if (a == 's' || a == 't' || a == 'm' || a == 'd') return pos + 2;
  if (text.substr(pos + 1, 2) == "\xC5\xBF") return pos + 3;
  if (pos + 2 < text.size()) {
    const char b = ascii_lower(text[pos + 2]);
    if (((a == 'r' || a == 'v') && b == 'e') || (a == 'l' && b == 'l')) return pos + 3;
  }
  return kNoMatch;
}

// `end`, or (kContractions) the end of a contraction right after it.
template <bool kContractions>
std::size_t with_contraction(std::string_view text, std::size_t end) {
  if constexpr (!kContractions) return end;
  const std::size_t contraction = contraction_end(text, end);
  return contraction == kNoMatch ? end : contraction;
}

// [\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+ then an optional contraction, from
// `pos`: its end or kNoMatch. The first run backtracks to the last place where a lower-or-
// caseless character follows: past the whole upper run when one follows it, else onto the last
// caseless character inside the run (which the second run then takes alone, the characters
// after it being upper case only).
template <bool kVectorised, bool kContractions>
std::size_t upper_then_lower_end(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return kNoMatch;
  std::size_t last_caseless = kNoMatch;
  while (pos < text.size()) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {  // ASCII upper case is never caseless
      if (!is_cased_upper(ascii_classes(lead))) break;
      pos += ascii_run_step<kVectorised>(text, pos, kCasedUpperTables);
      continue;
    }
    const ScannedChar next = scan_char(text, pos);
    if (!is_cased_upper(next.classes)) break;
    if (is_cased_lower(next.classes)) last_caseless = pos;
    pos = next.next;
  }
  std::size_t lower_start;
  if (pos < text.size() && is_cased_lower(scan_char(text, pos).classes)) {
    lower_start = pos;
  } else if (last_caseless != kNoMatch) {
    lower_start = last_caseless;
  } else {
    return kNoMatch;
  }
  return with_contraction<kContractions>(text,
                                         class_run_end<kVectorised, is_cased_lower>(text, lower_start, kCasedLowerTables));
}

// [\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]* then an optional contraction.
template <bool kVectorised, bool kContractions>
std::size_t upper_run_end(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return kNoMatch;
  const std::size_t upper_end = class_run_end<kVectorised, is_cased_upper>(text, pos, kCasedUpperTables);
  if (upper_end == pos) return kNoMatch;
  return with_contraction<kContractions>(text,
                                         class_run_end<kVectorised, is_cased_lower>(text, upper_end, kCasedLowerTables));
}

// The letter alternatives at `start`, whose character is `head`: their end or kNoMatch.
// `prefixed`: the character may lead the word ([^\r\n\p{L}\p{N}]).
template <Dialect kDialect, bool kVectorised>
std::size_t letters_end(std::string_view text, std::size_t start, ScannedChar head, bool prefixed) {
  if constexpr (kDialect.cased_letters) {
    // Neither alternative matches unless a letter or mark starts the run, here or after the
    // leading character (the common case of white space or punctuation, tested once).
    constexpr unsigned char kCased = kCasedUpper | kCasedLower;
    if ((head.classes & kCased) == 0 &&
        !(prefixed && head.next < text.size() && (scan_char(text, head.next).classes & kCased) != 0)) {
      return kNoMatch;
    }
    // Each alternative first with the leading character, then without it (it may be a mark,
    // which the letter runs take too); the second alternative only when the first fails.
    constexpr bool kContractions = kDialect.letter_contractions;
    for (const auto alternative :
         {upper_then_lower_end<kVectorised, kContractions>, upper_run_end<kVectorised, kContractions>}) {
      if (prefixed) {
        if (const std::size_t end = alternative(text, head.next); end != kNoMatch) return end;
      }
      if (const std::size_t end = alternative(text, start); end != kNoMatch) return end;
    }
    return kNoMatch;
  } else {
    // Without the leading character only when it is a letter itself: the engine gives up the
    // optional leading character only to match letters from it.
    // (No ASCII character is a mark: the ASCII tables of letters serve both letter runs.)
    constexpr auto kLetterRun = kIsLetter<kDialect>;
    if (kLetterRun(head.classes)) return class_run_end<kVectorised, kLetterRun>(text, start, kLetterTables);
    if (prefixed && head.next < text.size() && kLetterRun(scan_char(text, head.next).classes)) {
      return class_run_end<kVectorised, kLetterRun>(text, head.next, kLetterTables);
    }
    return kNoMatch;
  }
}

// The white-space run at `start`: the whole run when it reaches the end (cl100k: even with line
// breaks in it); else up to its last line break when it holds one; else all but its last
// character, which leads the next word, when that leaves any; else the single character.
template <Dialect kDialect>
std::size_t space_end(std::string_view text, std::size_t start) {
  std::size_t pos = start;
  std::size_t last_start = start;
  std::size_t after_last_break = kNoMatch;
  while (pos < text.size()) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
      if (!is_space(ascii_classes(lead))) break;
      if (is_line_break(static_cast<char>(lead))) after_last_break = pos + 1;
      last_start = pos++;
      continue;
    }
    const ScannedChar next = scan_char(text, pos);
    if (!is_space(next.classes)) break;
    last_start = pos;
    pos = next.next;
  }
  if (kDialect.space_to_end_first && pos == text.size()) return pos;
  if (after_last_break != kNoMatch) return after_last_break;
  if (pos == text.size() || last_start == start) return pos;
  return last_start;
}

template <Dialect kDialect, bool kVectorised>
std::size_t match_end(std::string_view text, std::size_t start) {
  const char first = text[start];
  if constexpr (!kDialect.cased_letters) {
    if (first == '\'') {
      if (const std::size_t end = contraction_end(text, start); end != kNoMatch) return end;
    }
  }
  const ScannedChar head = scan_char(text, start);
  const bool prefixed = !is_letter(head.classes) && !is_number(head.classes) && !is_line_break(first);
  if (const std::size_t end = letters_end<kDialect, kVectorised>(text, start, head, prefixed); end != kNoMatch) {
    return end;
  }
  if (is_number(head.classes)) {
    std::size_t pos = head.next;
    for (std::size_t digits = 1; digits < kDialect.max_digits && pos < text.size(); ++digits) {
      const ScannedChar next = scan_char(text, pos);
      if (!is_number(next.classes)) break;
      pos = next.next;
    }
    return pos;
  }
  // ' ?[^\s\p{L}\p{N}]+' then line breaks (and slashes).
  constexpr auto kOtherRun = kIsOther<kDialect>;
  std::size_t other_start = kNoMatch;
  if (kOtherRun(head.classes)) {
    other_start = start;
  } else if (first == ' ' && head.next < text.size() && kOtherRun(scan_char(text, head.next).classes)) {
    other_start = head.next;
  }
  if (other_start != kNoMatch) {
    // (No ASCII character is a mark: the ASCII tables of other characters serve both runs.)
    std::size_t end = class_run_end<kVectorised, kOtherRun>(text, other_start, kOtherTables);
    while (end < text.size() && (is_line_break(text[end]) || (kDialect.slash_after_other && text[end] == '/'))) ++end;
    return end;
  }
  return space_end<kDialect>(text, start);
}

// [!"#$%&'()*+,\-./:;<=>?@\[\\\]^_`{|}~]: every printable ASCII character but letters and digits.
bool is_ascii_punctuation(char c) { return c > ' ' && c < 0x7F && is_punctuation_or_symbol(ascii_classes(c)); }
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

const AsciiClassTables kPunctuationOrSymbolTables = ascii_tables_of<is_punctuation_or_symbol>();

// DeepSeek's pattern, alternative by alternative.
template <bool kVectorised>
std::size_t deepseek_match_end(std::string_view text, std::size_t start) {
  const char first = text[start];
  // [!"#$%&'()*+,\-./:;<=>?@\[\\\]^_`{|}~][A-Za-z]+
  if (is_ascii_punctuation(first) && start + 1 < text.size() && is_ascii_letter(text[start + 1])) {
    std::size_t end = start + 2;
    while (end < text.size() && is_ascii_letter(text[end])) ++end;
    return end;
  }
  // [^\r\n\p{L}\p{P}\p{S}]?[\p{L}\p{M}]+: from a letter or mark the run starts here (a mark
  // leading a run of its own ends where the run from it ends); any other character but line
  // breaks, punctuation and symbols may lead a run that starts after it.
  const ScannedChar head = scan_char(text, start);
  if (is_letter_or_mark(head.classes)) {
    return class_run_end<kVectorised, is_letter_or_mark>(text, start, kLetterTables);
  }
  const bool punctuation = is_punctuation_or_symbol(head.classes);
  if (!punctuation && !is_line_break(first) && head.next < text.size() &&
      is_letter_or_mark(scan_char(text, head.next).classes)) {
    return class_run_end<kVectorised, is_letter_or_mark>(text, head.next, kLetterTables);
  }
  // ' ?[\p{P}\p{S}]+[\r\n]*'
  std::size_t run_start = kNoMatch;
  if (punctuation) {
    run_start = start;
  } else if (first == ' ' && head.next < text.size() && is_punctuation_or_symbol(scan_char(text, head.next).classes)) {
    run_start = head.next;
  }
  if (run_start != kNoMatch) {
    std::size_t end = class_run_end<kVectorised, is_punctuation_or_symbol>(text, run_start, kPunctuationOrSymbolTables);
    while (end < text.size() && is_line_break(text[end])) ++end;
    return end;
  }
  if (is_space(head.classes)) return space_end<kLlama3>(text, start);
  return start;
}

template <Dialect kDialect>
constexpr word_scanners_detail::ScannedPattern scanned(std::string_view pattern) {
  return {pattern, match_end<kDialect, false>, match_end<kDialect, true>};
}

const std::array<word_scanners_detail::ScannedPattern, 9> kScannedPatterns = {{
    {kDefaultPattern, default_scanner_detail::match_end_bytewise, default_scanner_detail::match_end_vectorised},
    {kGpt2Pattern, default_scanner_detail::match_end_bytewise, default_scanner_detail::match_end_vectorised},
    scanned<kCl100k>(kCl100kPattern),
    scanned<kLlama3>(kLlama3Pattern),
    scanned<kQwen2>(kQwen2Pattern),
    scanned<kQwen35>(kQwen35Pattern),
    scanned<kO200k>(kO200kPattern),
    scanned<kTekken>(kTekkenPattern),
    {kDeepSeekPattern, deepseek_match_end<false>, deepseek_match_end<true>},
}};

}  // namespace

namespace word_scanners_detail {

std::span<const ScannedPattern> scanned_patterns() { return kScannedPatterns; }

}  // namespace word_scanners_detail

MatchEndFunction word_scanner_for(std::string_view pattern) {
  static const bool vectorised = ascii_runs_vectorised();
  for (const auto& scanned : kScannedPatterns) {
    if (scanned.pattern == pattern) return vectorised ? scanned.vectorised : scanned.bytewise;
  }
  return nullptr;
}

}  // namespace vellum
