// Performance note: a block is classified with one engine scan per class over a string of its
// 256 characters, about 25 microseconds a block (the 82 blocks of the common Han characters: 2 ms
// in all), against 33 microseconds with one engine call per character and class.
#include "pretokenizer/char_classes.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "util/invariant.hpp"
#include "util/regex.hpp"

namespace vellum::char_classes_detail {
namespace {

constexpr char32_t kMaxScalar = 0x10FFFF;
constexpr std::size_t kBlockCount = (kMaxScalar + 1) / 256;

struct ClassPattern {
  CharClass bit;
  std::shared_ptr<const Regex> regex;
};

std::shared_ptr<const Regex> compiled(const char* pattern) {
  auto regex = Regex::compile(pattern);
  check_invariant(regex.has_value(), "a character class pattern does not compile");
  return *std::move(regex);
}

const std::vector<ClassPattern>& class_patterns() {
  static const std::vector<ClassPattern> patterns = {
      {kLetter, compiled(R"(\p{L})")},
      {kNumber, compiled(R"(\p{N})")},
      {kSpace, compiled(R"(\s)")},
      {kCasedUpper, compiled(R"([\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}])")},
      {kCasedLower, compiled(R"([\p{Ll}\p{Lm}\p{Lo}\p{M}])")},
      {kPunctuationOrSymbol, compiled(R"([\p{P}\p{S}])")},
  };
  return patterns;
}

using Block = std::array<unsigned char, 256>;

Block* build_block(std::size_t index) {
  auto block = std::make_unique<Block>();
  block->fill(0);
  // The block's characters in one string (surrogates are no characters and keep no classes),
  // with the offset in the block of the character starting at each byte.
  std::string characters;
  std::vector<unsigned char> offset_at;
  for (std::size_t offset = 0; offset < 256; ++offset) {
    const auto c = static_cast<char32_t>(index * 256 + offset);
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    append_utf8(characters, c);
    offset_at.resize(characters.size(), static_cast<unsigned char>(offset));
  }
  for (const ClassPattern& pattern : class_patterns()) {
    auto status = pattern.regex->for_each_match(characters, [&](MatchSpan match) -> Result<void> {
      (*block)[offset_at[match.start]] |= pattern.bit;
      return ok();
    });
    check_invariant(status.has_value(), "a character class match failed");
  }
  return block.release();
}

std::array<std::atomic<Block*>, kBlockCount>& blocks() {
  static std::array<std::atomic<Block*>, kBlockCount> table{};
  return table;
}

}  // namespace

unsigned char classes_beyond_ascii(char32_t c) {
  std::atomic<Block*>& slot = blocks()[c >> 8];
  Block* block = slot.load(std::memory_order_acquire);
  if (block == nullptr) {
    Block* built = build_block(c >> 8);
    if (slot.compare_exchange_strong(block, built, std::memory_order_acq_rel)) {
      block = built;
    } else {
      delete built;  // another thread published the same block first
    }
  }
  return (*block)[c & 0xFF];
}

}  // namespace vellum::char_classes_detail

namespace vellum {

unsigned char engine_classes_of(char32_t c) {
  std::string character;
  append_utf8(character, c);
  unsigned char classes = 0;
  for (const auto& pattern : char_classes_detail::class_patterns()) {
    bool found = false;
    auto status = pattern.regex->for_each_match(character, [&found](MatchSpan) -> Result<void> {
      found = true;
      return ok();
    });
    check_invariant(status.has_value(), "a character class match failed");
    if (found) classes |= pattern.bit;
  }
  return classes;
}

}  // namespace vellum
