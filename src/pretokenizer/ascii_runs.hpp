// Runs of ASCII bytes of one character class, measured 32 bytes at a time where the processor
// has AVX2 (chosen when the library loads; every other machine takes the byte-by-byte path).
//
// A class is any set of ASCII bytes, given as two 16-entry nibble tables: byte b belongs to it
// exactly when low[b & 15] & high[b >> 4] is non-zero. Each high nibble 0-7 owns one bit, and
// high nibbles 8-15 (non-ASCII bytes) own none, so non-ASCII bytes never belong. The tables are
// built from a byte predicate, so the vectorised test and a byte-by-byte test of the same
// predicate cannot disagree.
#pragma once

#include <array>
#include <cstddef>

namespace vellum {

struct AsciiClassTables {
  alignas(16) std::array<unsigned char, 16> low{};
  alignas(16) std::array<unsigned char, 16> high{};

  // The tables of the ASCII bytes b for which `in_class(b)` holds.
  template <class InClass>
  static AsciiClassTables of(InClass in_class) {
    AsciiClassTables tables;
    for (unsigned nibble = 0; nibble < 8; ++nibble) tables.high[nibble] = static_cast<unsigned char>(1U << nibble);
    for (unsigned byte = 0; byte < 0x80; ++byte) {
      if (in_class(static_cast<unsigned char>(byte))) {
        tables.low[byte & 15] = static_cast<unsigned char>(tables.low[byte & 15] | (1U << (byte >> 4)));
      }
    }
    return tables;
  }
};

// Whether this processor runs the vectorised measure.
bool ascii_runs_vectorised();

// The number of leading bytes of `bytes[0, size)` in the class, counted in whole blocks of 32:
// the result is either the position of the first byte outside the class, or a position from
// which fewer than 32 bytes remain (the caller goes on byte by byte). Needs AVX2: call it only
// when ascii_runs_vectorised() holds.
std::size_t ascii_class_prefix_avx2(const char* bytes, std::size_t size, const AsciiClassTables& tables);

}  // namespace vellum
