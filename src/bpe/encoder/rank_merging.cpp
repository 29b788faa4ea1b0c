// Merging a piece under ranked tokens: the adjacent pair whose joined token has the lowest rank,
// the leftmost of equals, one join at a time. Joining one occurrence can make a pair of even
// lower rank beside it before the next occurrence of the same pair is joined, so occurrences are
// never joined together as the merge-list rule does.
#include <algorithm>
#include <array>
#include <queue>

#include "bpe/encoder/encoder.hpp"
#include "bpe/encoder/symbol_links.hpp"
#include "bpe/unit_kinds.hpp"

namespace vellum {
namespace {

constexpr std::uint32_t kNoRank = UINT32_MAX;
// Pieces up to this many symbols keep their pair ranks in an array on the stack and find the
// lowest by a scan (quadratic, like the reference rule, but without allocation); longer ones use
// a heap over a linked list, so that a megabyte-long piece costs n log n.
constexpr std::size_t kShortPiece = 64;

}  // namespace

template <class Kind>
void Encoder<Kind>::merge_by_rank(TokenIds& symbols) const {
  auto rank_of = [this](Idx left, Idx right) {
    const RankedMerge* merge = find_merge(left, right);
    return merge == nullptr ? kNoRank : merge->rank;
  };
  std::size_t n = symbols.size();
  if (n < 2) return;
  if (n <= kShortPiece) {
    std::array<std::uint32_t, kShortPiece> ranks;
    for (std::size_t i = 0; i + 1 < n; ++i) ranks[i] = rank_of(symbols[i], symbols[i + 1]);
    while (n >= 2) {
      std::uint32_t best = kNoRank;
      std::size_t at = 0;
      for (std::size_t i = 0; i + 1 < n; ++i) {
        if (ranks[i] < best) {
          best = ranks[i];
          at = i;
        }
      }
      if (best == kNoRank) break;
      // The rank is the joined token's id.
      symbols[at] = best;
      std::copy(symbols.begin() + at + 2, symbols.begin() + n, symbols.begin() + at + 1);
      if (at + 2 < n - 1) std::copy(ranks.begin() + at + 2, ranks.begin() + n - 1, ranks.begin() + at + 1);
      --n;
      if (at + 1 < n) ranks[at] = rank_of(symbols[at], symbols[at + 1]);
      if (at > 0) ranks[at - 1] = rank_of(symbols[at - 1], symbols[at]);
    }
    symbols.resize(n);
    return;
  }

  SymbolLinks links(n);
  // (rank, position): the least entry is the leftmost pair of lowest rank. Entries go stale when
  // a neighbour is joined; each is checked against the pair that stands there now when it comes up.
  using Entry = std::pair<std::uint32_t, std::uint32_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
  auto push_pair = [&](std::uint32_t position) {
    if (position == SymbolLinks::kNone || links.next(position) == SymbolLinks::kNone) return;
    const std::uint32_t rank = rank_of(symbols[position], symbols[links.next(position)]);
    if (rank != kNoRank) queue.emplace(rank, position);
  };
  for (std::uint32_t i = 0; i + 1 < n; ++i) push_pair(i);
  while (!queue.empty()) {
    const auto [rank, position] = queue.top();
    queue.pop();
    if (!links.starts_pair(position) || rank_of(symbols[position], symbols[links.next(position)]) != rank) continue;
    links.join(symbols, position, rank);
    push_pair(links.previous(position));
    push_pair(position);
  }
  links.compact(symbols);
}

template void Encoder<ByteUnit>::merge_by_rank(TokenIds&) const;
template void Encoder<CharUnit>::merge_by_rank(TokenIds&) const;

}  // namespace vellum
