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
// Longer pieces (up to kMaxCachedLongPieceBytes) are kept too, under copies of their text, but
// only those met before on any thread (sightings.hpp): most long pieces of Chinese, Japanese and
// Korean text occur once, and offering every one of them made the table fill with pieces that
// never came back (then emptied when full: o200k_base, 9 MB encoded four times document by
// document on one core, whole process 1.31 times as long, median of 7 pairs). Kept this way, in
// front of the shared word cache: 8 MB each of Chinese and Japanese as one batch, warm, one
// thread 56-63 -> 64-74 and 99 -> 126-141 MB/s, two threads 84-93 -> 127-128 and 121-129 ->
// 266-287 MB/s (two runs each).
//
// (A direct-mapped table of the 1,024 one-token short pieces found last, in front of the map,
// lost: o200k_base, 20 MB of English prose and code encoded four times document by document on
// one core, whole process 1.04 times as long, median of 5 pairs.)
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstdint>
#include <memory>
#include <string_view>
#include <span>
#include <type_traits>
#include <vector>

#include "bpe/ids.hpp"
#include "util/hash.hpp"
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

  // The same for longer pieces, under copies of their text, kMaxLongTextBytes of text at most.
  // Only pieces met before (sightings.hpp) are offered, so the few that recur are kept, not the
  // many met once. They are looked up here before the shared word cache: on two threads, every
  // hit in that cache takes a lock and raises a count that the other thread's hits write too.
  std::span<const Idx> find_long(std::string_view piece) const {
    const auto found = long_pieces_.find(piece);
    if (found == long_pieces_.end()) return {};
    return ids_of(found->second);
  }
  bool long_full() const { return long_text_bytes_ + kMaxCachedLongPieceBytes > kMaxLongTextBytes; }
  // Requires: !long_full(), piece.size() <= kMaxCachedLongPieceBytes, `ids` not empty.
  void add_long(std::string_view piece, std::span<const Idx> ids);

  // The longest piece add_long takes.
  static constexpr std::size_t kMaxCachedLongPieceBytes = 4096;

 private:
  // A piece of one token keeps the id itself; longer ones their place in ids_.
  struct Entry {
    std::uint32_t first;
    std::uint32_t count;
  };

  // Pieces per table: at most about 15 megabytes of tables, beside the text of long pieces.
  static constexpr std::size_t kMaxPieces = std::size_t{1} << 18;
  // Text of longer pieces per table, kept in blocks of kTextBlockBytes.
  static constexpr std::size_t kMaxLongTextBytes = std::size_t{8} << 20;
  static constexpr std::size_t kTextBlockBytes = std::size_t{1} << 20;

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
    long_pieces_.clear();
    text_blocks_.clear();
    block_used_ = kTextBlockBytes;
    long_text_bytes_ = 0;
    ids_.clear();
  }

  std::uint64_t owner_ = 0;  // 0: no encoder yet
  std::uint64_t last_used_ = 0;
  boost::unordered_flat_map<std::uint64_t, Entry, PackedTextHash> short_pieces_;
  boost::unordered_flat_map<PackedMediumText, Entry, PackedTextHash> medium_pieces_;
  boost::unordered_flat_map<std::string_view, Entry, TextHash, TextEqual> long_pieces_;  // views text_blocks_
  std::vector<std::unique_ptr<char[]>> text_blocks_;
  std::size_t block_used_ = kTextBlockBytes;  // bytes used of the last block
  std::size_t long_text_bytes_ = 0;
  std::vector<Idx> ids_;
};

}  // namespace vellum
