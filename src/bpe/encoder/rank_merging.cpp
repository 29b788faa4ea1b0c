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

// Pieces up to this many symbols keep their pair ranks in an array on the stack and find the
// lowest by a scan (quadratic, like the reference rule, but without allocation); longer ones use
// a heap over a linked list, so that a megabyte-long piece costs n log n. Slots are numbered in
// bytes, so at most 255.
constexpr std::size_t kShortPiece = 64;

}  // namespace

template <class Kind>
void Encoder<Kind>::merge_by_rank(TokenIds& symbols) const {
  // (A direct-mapped cache per thread of the pairs looked up last, 8,192 slots in front of the
  // pair table, lost: o200k_base, 9 MB of Chinese, Japanese and Korean encoded cold on one core,
  // whole process 1.067 times as long, median of 7 pairs.)
  std::size_t n = symbols.size();
  if (n < 2) return;
  if (n <= kShortPiece) {
    // A join leaves every symbol in its slot: the right one's slot is marked dead (rank kNoRank,
    // so no scan picks it) and skipped through the links. Slots keep their order, so the first
    // slot holding the lowest rank is the leftmost pair of that rank. (Taking the lowest rank 8
    // at a time with AVX2 instead of this scan changed nothing measurable: o200k_base, 9 MB of
    // Chinese, Japanese and Korean encoded cold on one core, whole process 1.303 s against
    // 1.304 s, median of 7.)
    std::array<std::uint32_t, kShortPiece> ranks;
    std::array<std::uint8_t, kShortPiece> next;      // the live slot after slot i; n after the last
    std::array<std::uint8_t, kShortPiece> previous;  // the live slot before slot i (not for slot 0)
    for (std::size_t i = 0; i < n; ++i) {
      next[i] = static_cast<std::uint8_t>(i + 1);
      previous[i] = static_cast<std::uint8_t>(i == 0 ? 0 : i - 1);
      ranks[i] = i + 1 < n ? pair_rank(symbols[i], symbols[i + 1]) : kNoRank;
    }
    while (true) {
      std::uint32_t best = kNoRank;
      for (std::size_t i = 0; i < n; ++i) best = std::min(best, ranks[i]);
      if (best == kNoRank) break;
      std::size_t at = 0;
      while (ranks[at] != best) ++at;
      // The rank is the joined token's id.
      symbols[at] = best;
      const std::size_t right = next[at];
      ranks[right] = kNoRank;
      next[at] = next[right];
      if (next[at] < n) {
        previous[next[at]] = static_cast<std::uint8_t>(at);
        ranks[at] = pair_rank(symbols[at], symbols[next[at]]);
      } else {
        ranks[at] = kNoRank;
      }
      if (at > 0) ranks[previous[at]] = pair_rank(symbols[previous[at]], symbols[at]);
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; i = next[i]) symbols[kept++] = symbols[i];
    symbols.resize(kept);
    return;
  }

  SymbolLinks links(n);
  // (rank, position): the least entry is the leftmost pair of lowest rank. Entries go stale when
  // a neighbour is joined; each is checked against the pair that stands there now when it comes up.
  using Entry = std::pair<std::uint32_t, std::uint32_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
  auto push_pair = [&](std::uint32_t position) {
    if (position == SymbolLinks::kNone || links.next(position) == SymbolLinks::kNone) return;
    const std::uint32_t rank = pair_rank(symbols[position], symbols[links.next(position)]);
    if (rank != kNoRank) queue.emplace(rank, position);
  };
  for (std::uint32_t i = 0; i + 1 < n; ++i) push_pair(i);
  while (!queue.empty()) {
    const auto [rank, position] = queue.top();
    queue.pop();
    if (!links.starts_pair(position) || pair_rank(symbols[position], symbols[links.next(position)]) != rank) continue;
    links.join(symbols, position, rank);
    push_pair(links.previous(position));
    push_pair(position);
  }
  links.compact(symbols);
}

template void Encoder<ByteUnit>::merge_by_rank(TokenIds&) const;
template void Encoder<CharUnit>::merge_by_rank(TokenIds&) const;

}  // namespace vellum
