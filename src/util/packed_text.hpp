// Short texts packed into integers: up to 7 bytes in the low bytes (in memory order) and the
// length in the top byte, so that distinct texts get distinct keys, including texts that end
// in zero bytes. Such keys hash and compare in a few instructions and keep no pointer to the
// text, which is what makes them fast keys for the many short words of prose and code.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "util/hash.hpp"

namespace vellum {

static_assert(std::endian::native == std::endian::little,
              "packed texts keep their bytes at the low end of the key, in memory order");

inline constexpr std::size_t kMaxPackedTextBytes = 7;

namespace detail {
template <class Word>
std::uint64_t load_packed(const char* bytes) {
  Word word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}
}  // namespace detail

// The key of `text`. Requires: text.size() <= kMaxPackedTextBytes. Two overlapping loads of
// fixed size instead of a copy of variable size, which would be a call into the C library.
inline std::uint64_t pack_short_text(std::string_view text) {
  const char* bytes = text.data();
  const std::size_t size = text.size();
  std::uint64_t packed = 0;
  if (size >= 4) {
    packed = detail::load_packed<std::uint32_t>(bytes) |
             detail::load_packed<std::uint32_t>(bytes + size - 4) << (8 * (size - 4));
  } else if (size >= 2) {
    packed = detail::load_packed<std::uint16_t>(bytes) |
             detail::load_packed<std::uint16_t>(bytes + size - 2) << (8 * (size - 2));
  } else if (size == 1) {
    packed = detail::load_packed<std::uint8_t>(bytes);
  }
  return packed | std::uint64_t{size} << 56;
}

// The text a key holds, viewing the key's own bytes: valid as long as the key is not moved.
inline std::string_view packed_text_view(const std::uint64_t& key) {
  return {reinterpret_cast<const char*>(&key), static_cast<std::size_t>(key >> 56)};
}

// Texts of 8 to 15 bytes packed into two words the same way: the first 8 bytes in `low`, the
// rest in the low bytes of `high`, the length in the top byte of `high`.
struct PackedMediumText {
  std::uint64_t low;
  std::uint64_t high;
  bool operator==(const PackedMediumText&) const = default;
};

inline constexpr std::size_t kMaxPackedMediumTextBytes = 15;

// The key of `text`. Requires: kMaxPackedTextBytes < text.size() <= kMaxPackedMediumTextBytes.
inline PackedMediumText pack_medium_text(std::string_view text) {
  const char* bytes = text.data();
  const std::size_t size = text.size();
  // The last 8 bytes, shifted down so that only those past the first 8 remain.
  const std::uint64_t rest = size == 8 ? 0 : detail::load_packed<std::uint64_t>(bytes + size - 8) >> (8 * (16 - size));
  return {detail::load_packed<std::uint64_t>(bytes), rest | std::uint64_t{size} << 56};
}

// The text a key holds, viewing the key's own bytes: valid as long as the key is not moved.
inline std::string_view packed_text_view(const PackedMediumText& key) {
  static_assert(sizeof(PackedMediumText) == 16, "the two words must be adjacent");
  return {reinterpret_cast<const char*>(&key), static_cast<std::size_t>(key.high >> 56)};
}

namespace detail {
// The 64-bit finaliser of SplitMix64: every input bit reaches the top bits.
inline std::uint64_t mix_bits(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}
}  // namespace detail

// Hash of packed keys: the process seed mixed in by the finaliser of SplitMix64, which spreads
// every input bit over the top bits the flat maps place by. Against XXH3 of the 8 bytes, 32 MB
// of English prose encoded warm document by document: best of 3 or 5 in 0.340-0.361 s
// against 0.396-0.408 s over two runs; code and CJK unchanged.
struct PackedTextHash {
  using is_avalanching = std::true_type;
  std::size_t operator()(std::uint64_t key) const { return detail::mix_bits(key ^ kProcessHashSeed); }
  std::size_t operator()(const PackedMediumText& key) const {
    return detail::mix_bits(detail::mix_bits(key.low ^ kProcessHashSeed) ^ key.high);
  }
};

}  // namespace vellum
