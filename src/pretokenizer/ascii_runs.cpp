// Performance note: this is the inner loop of counting and encoding on ASCII-heavy text; per run
// it costs one unaligned load and two nibble look-ups per 32 bytes instead of one table look-up
// and one branch per byte (bench/pretokenize.py measures the whole scan).
#include "pretokenizer/ascii_runs.hpp"

#include <immintrin.h>

namespace vellum {

bool ascii_runs_vectorised() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}

// Only this function is compiled for AVX2, so nothing shared with the rest of the library
// (inline functions, templates) can carry AVX2 instructions onto a processor without them.
__attribute__((target("avx2"))) std::size_t ascii_class_prefix_avx2(const char* bytes, std::size_t size,
                                                                    const AsciiClassTables& tables) {
  const __m256i low = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(tables.low.data())));
  const __m256i high = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(tables.high.data())));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i zero = _mm256_setzero_si256();
  std::size_t done = 0;
  while (size - done >= 32) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + done));
    // The byte shuffle reads only the low four bits of each index (a set top bit gives zero,
    // which the mask with 0x0F clears anyway for the high nibble).
    const __m256i low_bits = _mm256_shuffle_epi8(low, _mm256_and_si256(block, nibble));
    const __m256i high_bits = _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(block, 4), nibble));
    const __m256i outside = _mm256_cmpeq_epi8(_mm256_and_si256(low_bits, high_bits), zero);
    const auto outside_bits = static_cast<unsigned>(_mm256_movemask_epi8(outside));
    if (outside_bits != 0) return done + static_cast<std::size_t>(__builtin_ctz(outside_bits));
    done += 32;
  }
  return done;
}

}  // namespace vellum
