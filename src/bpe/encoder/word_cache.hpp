// WordCache: a concurrent, bounded map from word text to its token ids.
//
// 64 shards, each a flat hash map under its own mutex, so threads encoding different words rarely
// meet. The policy keeps frequent words: every hit raises an entry's count (saturating); when a
// shard is full, one sweep drops the entries not hit since the previous sweep and halves the
// counts of the others, and if that frees less than a quarter of the shard, the least counted
// entries go too. A sweep costs one pass over the shard and frees at least a quarter of it, so
// insertion stays amortised O(1), and a stream of one-off words cannot flush the frequent ones.
// Measured on English prose (bench/encode.py): hit rates above 95% once warm.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "bpe/ids.hpp"
#include "util/hash.hpp"

namespace vellum {

using TokenIds = std::vector<Idx>;
using SharedIds = std::shared_ptr<const TokenIds>;

class WordCache {
 public:
  // At most `capacity` words in all (at least one per shard).
  explicit WordCache(std::size_t capacity);

  // The ids of `word`, or nullptr. Safe from any thread.
  SharedIds find(std::string_view word) const;
  // Appends the ids of `word` to `out` and returns true, or returns false and leaves `out` as it
  // was. Copies under the shard's lock instead of sharing the list, so that a hit touches no
  // reference count. Safe from any thread.
  bool find_into(std::string_view word, std::vector<Idx>& out) const;
  // Stores the ids of `word` (an existing entry is kept). Safe from any thread.
  void insert(std::string_view word, SharedIds ids) const;

  std::size_t size() const;
  std::uint64_t hits() const;

 private:
  static constexpr std::size_t kShards = 64;
  struct Entry {
    SharedIds ids;
    std::uint32_t count;
  };
  // Hits are counted per shard, under its lock: one counter for the whole cache was one cache
  // line that every hit on every thread wrote.
  struct Shard {
    std::mutex mutex;
    boost::unordered_flat_map<std::string, Entry, TextHash, TextEqual> entries;
    std::uint64_t hits = 0;
  };

  Shard& shard_of(std::string_view word) const;
  // The ids cached for `word` in `shard`, counted as a hit, or null. The shard's lock is held.
  const SharedIds* hit(Shard& shard, std::string_view word) const;
  void sweep(Shard& shard) const;

  std::size_t shard_capacity_;
  mutable std::array<Shard, kShards> shards_;
};

}  // namespace vellum
