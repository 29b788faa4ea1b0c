// The symbols of a long word as a doubly linked list over their original positions, for merge
// loops that join pairs anywhere in the word without moving the symbols after them. Positions
// grow from left to right, so a queue ordered by (rank, position) yields the leftmost pair of
// lowest rank.
#pragma once

#include <cstdint>
#include <vector>

#include "bpe/ids.hpp"

namespace vellum {

class SymbolLinks {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  explicit SymbolLinks(std::size_t count) : next_(count), previous_(count), dead_(count, false) {
    for (std::size_t i = 0; i < count; ++i) {
      next_[i] = i + 1 < count ? static_cast<std::uint32_t>(i + 1) : kNone;
      previous_[i] = i > 0 ? static_cast<std::uint32_t>(i - 1) : kNone;
    }
  }

  std::uint32_t next(std::uint32_t position) const { return next_[position]; }
  std::uint32_t previous(std::uint32_t position) const { return previous_[position]; }
  // Whether `position` still starts a pair: alive and followed by a symbol.
  bool starts_pair(std::uint32_t position) const { return !dead_[position] && next_[position] != kNone; }
  bool alive(std::uint32_t position) const { return !dead_[position]; }

  // Joins the symbol at `position` with the next one into `target`.
  void join(TokenIds& symbols, std::uint32_t position, Idx target) {
    const std::uint32_t partner = next_[position];
    symbols[position] = target;
    dead_[partner] = true;
    next_[position] = next_[partner];
    if (next_[partner] != kNone) previous_[next_[partner]] = position;
  }

  // Drops the joined-away symbols, keeping the order of the others.
  void compact(TokenIds& symbols) const {
    std::size_t out = 0;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      if (!dead_[i]) symbols[out++] = symbols[i];
    }
    symbols.resize(out);
  }

 private:
  std::vector<std::uint32_t> next_;
  std::vector<std::uint32_t> previous_;
  std::vector<bool> dead_;
};

}  // namespace vellum
