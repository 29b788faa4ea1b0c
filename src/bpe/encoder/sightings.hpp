// Sightings: which long pieces an encoder has met before, approximately, shared by its threads.
//
// Most long pieces of Chinese, Japanese and Korean text (a run of characters between
// punctuation) occur once in megabytes, so a piece goes to the shared word cache only from its
// second meeting on: the first is merged without the cache's locks, copies and sweeps. A filter
// of kBits bits, emptied once half of them are set, keeps the sightings of the last few hundred
// thousand such pieces. Its answers only choose whether the cache is consulted, never which ids
// a piece gets, so a false "met before" (two pieces on one bit), or a sighting lost to an
// emptying that ran alongside, costs a little time and nothing else. (o200k_base, Chinese,
// Japanese and Korean documents encoded cold on one core: 13.6-26.0 -> 16.1-28.6 MB/s. The
// price: text encoded again and again merges each long piece twice before the cache holds it, so
// the same documents encoded twelve times in a row take 1.13 times as long; new text, the usual
// case, is all first meetings. One filter per thread instead of this shared one made no
// difference on two threads.)
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vellum {

class Sightings {
 public:
  Sightings() : words_(std::make_unique<std::atomic<std::uint64_t>[]>(kBits / 64)) {}

  // Whether the piece of hash `hash` may have been met before; notes that it has been met now.
  // Safe from any thread.
  bool met_before(std::uint64_t hash) {
    const std::size_t bit = hash % kBits;
    const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
    std::atomic<std::uint64_t>& word = words_[bit / 64];
    if ((word.load(std::memory_order_relaxed) & mask) != 0) return true;
    if ((word.fetch_or(mask, std::memory_order_relaxed) & mask) != 0) return true;
    if (set_.fetch_add(1, std::memory_order_relaxed) + 1 >= kBits / 2) empty();
    return false;
  }

 private:
  static constexpr std::size_t kBits = std::size_t{1} << 20;

  void empty() {
    set_.store(0, std::memory_order_relaxed);
    for (std::size_t i = 0; i < kBits / 64; ++i) words_[i].store(0, std::memory_order_relaxed);
  }

  std::unique_ptr<std::atomic<std::uint64_t>[]> words_;
  std::atomic<std::size_t> set_{0};
};

}  // namespace vellum
