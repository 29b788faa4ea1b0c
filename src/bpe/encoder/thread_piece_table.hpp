// ThreadPieceTable: the ids of the pieces of up to 15 bytes (nearly all words of prose and code)
// that one encoder has encoded on this thread, kept across calls, under packed keys. A piece seen before costs one probe
// of a small table that no other thread touches, so it needs no lock, and its ids are copied out
// without visiting the vocabulary-sized whole-token table or the shared word cache.
//
// A thread keeps the tables of the few encoders it used last (each encoder has a number of its
// own, never reused), so that a thread that switches between two tokenizers keeps both warm; a
// table takes no more pieces once it holds kMaxPieces, so its memory stays bounded on any corpus;
// the pieces met first, the common ones, stay, and the rest take the shared word cache. (Emptying
// a full table instead made text with more distinct pieces than that, such as 9 MB of Chinese,
// Japanese and Korean with 186,000 distinct pieces of up to 15 bytes, refill it on every pass:
// that text encoded four times document by document on one core, whole process 0.78 times as
// long this way, with the o200k_base scanner's change of the same day, median of 7 pairs;
// English prose and code 0.93.)
// Longer pieces stay with the shared word cache: kept here too (up to 255 bytes, under copies of
// their text), Chinese, Japanese and Korean text, whose runs are long and varied, filled the
// table again and again (o200k_base, 9 MB encoded four times document by document on one core:
// whole process 1.31 times as long, median of 7 pairs).
//
// (A direct-mapped table of the 1,024 one-token short pieces found last, in front of the map,
// lost: o200k_base, 20 MB of English prose and code encoded four times document by document on
// one core, whole process 1.04 times as long, median of 5 pairs.)
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "bpe/ids.hpp"
#include "util/packed_text.hpp"

namespace vellum {

class ThreadPieceTable {
 public:
  // The table of this thread for the encoder numbered `owner`.
  static ThreadPieceTable& of_thread(std::uint64_t owner);

  // A number for a new encoder, distinct from every other in the process.
  static std::uint64_t new_owner();

  // The ids of the piece packed in `key` (a pack_short_text or pack_medium_text key), or an
  // empty span when they are not known yet.
  template <class Key>
  std::span<const Idx> find(const Key& key) const {
    const auto& pieces = pieces_of<Key>(*this);
    const auto found = pieces.find(key);
    if (found == pieces.end()) return {};
    return ids_of(found->second);
  }

  // Whether the table takes no more pieces.
  bool full() const { return short_pieces_.size() + medium_pieces_.size() >= kMaxPieces; }

  // Remembers the ids of the piece packed in `key` (not known yet); `ids` is not empty.
  // Requires: !full().
  template <class Key>
  void add(const Key& key, std::span<const Idx> ids) {
    pieces_of<Key>(*this).emplace(key, entry_of(ids));
  }

 private:
  // A piece of one token keeps the id itself; longer ones their place in ids_.
  struct Entry {
    std::uint32_t first;
    std::uint32_t count;
  };

  // Pieces per table: at most about 15 megabytes of tables.
  static constexpr std::size_t kMaxPieces = std::size_t{1} << 18;

  // The map of `table` (const or not) keyed by Key.
  template <class Key, class Table>
  static auto& pieces_of(Table& table) {
    if constexpr (std::is_same_v<Key, std::uint64_t>) {
      return table.short_pieces_;
    } else {
      return table.medium_pieces_;
    }
  }

  Entry entry_of(std::span<const Idx> ids);

  std::span<const Idx> ids_of(const Entry& entry) const {
    if (entry.count == 1) return {&entry.first, 1};
    return {ids_.data() + entry.first, entry.count};
  }

  void clear() {
    short_pieces_.clear();
    medium_pieces_.clear();
    ids_.clear();
  }

  std::uint64_t owner_ = 0;  // 0: no encoder yet
  std::uint64_t last_used_ = 0;
  boost::unordered_flat_map<std::uint64_t, Entry, PackedTextHash> short_pieces_;
  boost::unordered_flat_map<PackedMediumText, Entry, PackedTextHash> medium_pieces_;
  std::vector<Idx> ids_;
};

}  // namespace vellum
