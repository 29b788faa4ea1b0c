#include "bpe/encoder/thread_piece_table.hpp"

#include <algorithm>
#include <array>
#include <atomic>

namespace vellum {
namespace {

// Tables per thread: the encoders a thread uses at once are few (a tokenizer and the one it is
// compared with); a fifth one takes the table used least recently.
constexpr std::size_t kTablesPerThread = 4;

std::atomic<std::uint64_t> next_owner{1};

}  // namespace

std::uint64_t ThreadPieceTable::new_owner() { return next_owner.fetch_add(1, std::memory_order_relaxed); }

ThreadPieceTable& ThreadPieceTable::of_thread(std::uint64_t owner) {
  thread_local std::array<ThreadPieceTable, kTablesPerThread> tables;
  thread_local std::uint64_t uses = 0;
  ++uses;
  ThreadPieceTable* oldest = &tables[0];
  for (ThreadPieceTable& table : tables) {
    if (table.owner_ == owner) {
      table.last_used_ = uses;
      return table;
    }
    if (table.last_used_ < oldest->last_used_) oldest = &table;
  }
  oldest->clear();
  oldest->owner_ = owner;
  oldest->last_used_ = uses;
  return *oldest;
}

void ThreadPieceTable::add_long(std::string_view piece, std::span<const Idx> ids) {
  if (kTextBlockBytes - block_used_ < piece.size()) {
    text_blocks_.push_back(std::make_unique<char[]>(kTextBlockBytes));
    block_used_ = 0;
  }
  char* text = text_blocks_.back().get() + block_used_;
  std::copy(piece.begin(), piece.end(), text);
  block_used_ += piece.size();
  long_text_bytes_ += piece.size();
  long_pieces_.emplace(std::string_view(text, piece.size()), entry_of(ids));
}

ThreadPieceTable::Entry ThreadPieceTable::entry_of(std::span<const Idx> ids) {
  if (ids.size() == 1) return Entry{ids[0], 1};
  const Entry entry{static_cast<std::uint32_t>(ids_.size()), static_cast<std::uint32_t>(ids.size())};
  ids_.insert(ids_.end(), ids.begin(), ids.end());
  return entry;
}

}  // namespace vellum
