// Encoding words and texts, and decoding ids.
#include <algorithm>
#include <array>
#include <queue>

#include "bpe/encoder/encoder.hpp"
#include "bpe/encoder/symbol_links.hpp"
#include "bpe/printable.hpp"
#include "bpe/rewrite/merge_words_impl.hpp"
#include "bpe/unit_kinds.hpp"
#include "util/packed_text.hpp"
#include "util/stop.hpp"
#include "util/utf8.hpp"

namespace vellum {
namespace {

// Words up to this many symbols are merged over an array of pair ranks, on the stack (quadratic
// in integer comparisons but with two hash look-ups per merge and no allocation); longer ones
// through a rank-ordered queue over a linked list (n log n), so that a megabyte-long word costs
// no more per byte than a short one. 64 against 24 symbols: CJK documents encoded cold (runs of
// one script, 3 bytes a character) 0.75 s against 0.77 s, English unchanged.
constexpr std::size_t kShortWord = 64;

// Words longer than this are not cached: the cache would keep a copy of each, and such words
// rarely come back (a megabyte of one repeated character, a minified file's one long line).
constexpr std::size_t kMaxCachedWordBytes = ThreadPieceTable::kMaxCachedLongPieceBytes;

struct ReplayWord {
  std::vector<Idx> symbols;
  std::int64_t frequency;
};

}  // namespace

template <class Kind>
Result<TokenIds> Encoder<Kind>::initial_symbols(std::string_view word) const {
  TokenIds symbols;
  symbols.reserve(word.size());
  auto unit_id = [this](std::uint32_t code) -> std::int64_t {
    if (code < low_unit_ids_.size()) return low_unit_ids_[code];
    auto found = unit_ids_.find(code);
    return found == unit_ids_.end() ? std::int64_t{-1} : std::int64_t{found->second};
  };
  if constexpr (std::is_same_v<Unit, std::uint8_t>) {
    for (const char c : word) {
      const auto byte = static_cast<std::uint8_t>(c);
      const std::int64_t id = unit_id(byte);
      if (id < 0) return std::unexpected(Error::oov_bytes(printable(std::span<const std::uint8_t>(&byte, 1))));
      symbols.push_back(static_cast<Idx>(id));
    }
  } else {
    std::size_t pos = 0;
    while (pos < word.size()) {
      const std::size_t start = pos;
      const char32_t c = decode_utf8_at(word, pos);
      if (const std::int64_t id = unit_id(Character::scalar(c).code()); id >= 0) {
        symbols.push_back(static_cast<Idx>(id));
        continue;
      }
      // No token for the character: its bytes, as raw-byte units.
      for (std::size_t i = start; i < pos; ++i) {
        const std::int64_t id = unit_id(Character::raw_byte(static_cast<std::uint8_t>(word[i])).code());
        if (id < 0) {
          const Character unit = Character::scalar(c);
          return std::unexpected(Error::oov_bytes(diagnostic_text(std::span<const Character>(&unit, 1))));
        }
        symbols.push_back(static_cast<Idx>(id));
      }
    }
  }
  return symbols;
}

template <class Kind>
void Encoder<Kind>::merge_symbols(TokenIds& symbols) const {
  if (symbols.size() < 2) return;
  if (rule_ == MergeRule::Ranks) {
    merge_by_rank(symbols);
  } else if (symbols.size() <= kShortWord) {
    merge_short(symbols);
  } else {
    merge_long(symbols);
  }
}

template <class Kind>
void Encoder<Kind>::merge_short(TokenIds& symbols) const {
  // ranks[i] is the rank of the merge of symbols[i] and symbols[i + 1]. Each step takes the
  // lowest rank by a scan of the integers, rewrites all its non-overlapping occurrences left to
  // right, and looks up again only the pairs beside a rewritten one: two hash look-ups per merge
  // instead of one per pair per merge. The symbols before the first occurrence stay as they
  // are, so the rewrite and the look-ups start there: with pieces encoded without a second
  // look-up in the word cache, CJK documents encoded cold (bench/encode.py, 13 MB) went from
  // 11.5 to 13.7 MB/s; English and code within noise.
  constexpr std::uint32_t kStale = UINT32_MAX - 1;
  std::array<std::uint32_t, kShortWord> ranks;
  auto rank_at = [&](std::size_t i) { return pair_rank(symbols[i], symbols[i + 1]); };
  std::size_t n = symbols.size();
  for (std::size_t i = 0; i + 1 < n; ++i) ranks[i] = rank_at(i);
  ranks[n - 1] = kNoRank;
  while (n >= 2) {
    std::uint32_t best = kNoRank;
    for (std::size_t i = 0; i + 1 < n; ++i) best = std::min(best, ranks[i]);
    if (best == kNoRank) break;
    // A rank names one pair, so ranks[i] == best finds exactly the pair's occurrences.
    const Idx target = merges_[best].target;
    std::size_t first = 0;
    while (ranks[first] != best) ++first;
    std::size_t out = first;
    for (std::size_t i = first; i < n;) {
      if (ranks[i] == best) {
        symbols[out] = target;
        ranks[out] = kStale;
        if (out > 0) ranks[out - 1] = kStale;
        ++out;
        i += 2;
      } else {
        symbols[out] = symbols[i];
        ranks[out] = ranks[i];
        ++out;
        ++i;
      }
    }
    n = out;
    for (std::size_t i = first == 0 ? 0 : first - 1; i + 1 < n; ++i) {
      if (ranks[i] == kStale) ranks[i] = rank_at(i);
    }
    ranks[n - 1] = kNoRank;
  }
  symbols.resize(n);
}

template <class Kind>
void Encoder<Kind>::merge_long(TokenIds& symbols) const {
  const std::size_t n = symbols.size();
  SymbolLinks links(n);
  using Entry = std::pair<std::uint32_t, std::uint32_t>;  // (rank, position)
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
  auto push_pair = [&](std::uint32_t position) {
    if (position == SymbolLinks::kNone || links.next(position) == SymbolLinks::kNone) return;
    if (const RankedMerge* merge = find_merge(symbols[position], symbols[links.next(position)])) {
      queue.emplace(merge->rank, position);
    }
  };
  for (std::uint32_t i = 0; i + 1 < n; ++i) push_pair(i);

  std::vector<std::uint32_t> merged;
  while (!queue.empty()) {
    // One rank at a time, left to right: all its non-overlapping occurrences, then the pairs
    // they created.
    const std::uint32_t rank = queue.top().first;
    const MergeIds& merge = merges_[rank];
    merged.clear();
    while (!queue.empty() && queue.top().first == rank) {
      const std::uint32_t position = queue.top().second;
      queue.pop();
      if (!links.starts_pair(position)) continue;
      if (symbols[position] != merge.left || symbols[links.next(position)] != merge.right) continue;
      links.join(symbols, position, merge.target);
      merged.push_back(position);
    }
    for (const std::uint32_t position : merged) {
      if (!links.alive(position)) continue;
      push_pair(links.previous(position));
      push_pair(position);
    }
  }
  links.compact(symbols);
}

template <class Kind>
Result<SharedIds> Encoder<Kind>::encode_word(std::string_view word) const {
  if (word.size() <= kMaxCachedWordBytes) {
    if (SharedIds cached = cache_.find(word)) return cached;
  }
  return encode_and_remember(word);
}

template <class Kind>
Result<SharedIds> Encoder<Kind>::encode_and_remember(std::string_view word) const {
  auto symbols = encode_uncached(word);
  if (!symbols) return std::unexpected(std::move(symbols.error()));
  auto ids = std::make_shared<const TokenIds>(*std::move(symbols));
  if (word.size() <= kMaxCachedWordBytes) cache_.insert(word, ids);
  return ids;
}

template <class Kind>
Result<std::vector<TokenIds>> Encoder<Kind>::replay_merges(std::span<const std::string_view> words) const {
  std::vector<ReplayWord> list;
  list.reserve(words.size());
  for (const std::string_view word : words) {
    auto symbols = initial_symbols(word);
    if (!symbols) return std::unexpected(std::move(symbols.error()));
    list.push_back(ReplayWord{*std::move(symbols), 1});
  }
  // For every merge, the words its pair occurs in; merges are visited once each, in rank order.
  std::vector<std::vector<WordIndex>> waiting(merges_.size());
  for (std::size_t index = 0; index < list.size(); ++index) {
    const auto& symbols = list[index].symbols;
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
      if (const RankedMerge* merge = find_merge(symbols[i], symbols[i + 1])) {
        waiting[merge->rank].push_back(static_cast<WordIndex>(index));
      }
    }
  }
  const std::uint64_t threshold = parallel_merge_threshold(std::nullopt, list.size());
  for (std::uint32_t rank = 0; rank < merges_.size(); ++rank) {
    std::vector<WordIndex> occurrences = std::move(waiting[rank]);
    if (occurrences.empty()) continue;
    std::sort(occurrences.begin(), occurrences.end());
    occurrences.erase(std::unique(occurrences.begin(), occurrences.end()), occurrences.end());
    const MergeIds& merge = merges_[rank];
    ChangesMap<Idx> changes = apply_merge_to_words<ReplayWord, Idx>(
        list, occurrences, Pair<Idx>{merge.left, merge.right}, merge.target, threshold);
    for (auto& [pair, change] : changes) {
      const RankedMerge* later = find_merge(pair.left, pair.right);
      if (later == nullptr || later->rank <= rank) continue;
      auto& target = waiting[later->rank];
      target.insert(target.end(), change.gained_in.begin(), change.gained_in.end());
    }
  }
  std::vector<TokenIds> encoded;
  encoded.reserve(list.size());
  for (ReplayWord& word : list) encoded.push_back(std::move(word.symbols));
  return encoded;
}

template <class Kind>
Result<std::vector<SharedIds>> Encoder<Kind>::encode_words(std::span<const std::string_view> words) const {
  boost::unordered_flat_map<std::string_view, std::uint32_t, TextHash, TextEqual> distinct;
  std::vector<std::string_view> order;
  std::vector<std::uint32_t> slots;
  slots.reserve(words.size());
  for (const std::string_view word : words) {
    const auto [entry, inserted] = distinct.try_emplace(word, static_cast<std::uint32_t>(order.size()));
    if (inserted) order.push_back(word);
    slots.push_back(entry->second);
  }
  std::vector<SharedIds> encodings(order.size());
  std::vector<std::uint32_t> missing;
  for (std::uint32_t i = 0; i < order.size(); ++i) {
    encodings[i] = cache_.find(order[i]);
    if (!encodings[i]) missing.push_back(i);
  }
  // Long words are encoded one by one: replaying the merge list over them would hold all their
  // units at once.
  std::vector<std::uint32_t> long_words;
  std::erase_if(missing, [&](std::uint32_t i) {
    if (order[i].size() <= kMaxCachedWordBytes) return false;
    long_words.push_back(i);
    return true;
  });
  for (const std::uint32_t i : long_words) {
    auto ids = encode_word(order[i]);
    if (!ids) return std::unexpected(std::move(ids.error()));
    encodings[i] = *std::move(ids);
  }
  if (!missing.empty()) {
    if (ordered_merges_) {
      std::vector<std::string_view> missing_words;
      missing_words.reserve(missing.size());
      for (const std::uint32_t i : missing) missing_words.push_back(order[i]);
      auto replayed = replay_merges(missing_words);
      if (!replayed) return std::unexpected(std::move(replayed.error()));
      for (std::size_t k = 0; k < missing.size(); ++k) {
        encodings[missing[k]] = std::make_shared<const TokenIds>(std::move((*replayed)[k]));
        cache_.insert(order[missing[k]], encodings[missing[k]]);
      }
    } else {
      for (const std::uint32_t i : missing) {
        auto ids = encode_word(order[i]);
        if (!ids) return std::unexpected(std::move(ids.error()));
        encodings[i] = *std::move(ids);
      }
    }
  }
  std::vector<SharedIds> result;
  result.reserve(words.size());
  for (const std::uint32_t slot : slots) result.push_back(encodings[slot]);
  return result;
}

template <class Kind>
Result<TokenIds> Encoder<Kind>::encode(std::string_view text, const std::stop_token& stop) const {
  return encode(text, pre_tokenizer_, stop);
}

template <class Kind>
Result<TokenIds> Encoder<Kind>::encode(std::string_view text, const PreTokenizer& splitter,
                                       const std::stop_token& stop) const {
  TokenIds ids;
  std::vector<std::int64_t> lengths;
  if (auto status = encode_texts(std::span(&text, 1), splitter, ids, lengths, stop); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return ids;
}

template <class Kind>
Result<void> Encoder<Kind>::encode_texts(std::span<const std::string_view> texts, const PreTokenizer& splitter,
                                         TokenIds& out, std::vector<std::int64_t>& lengths,
                                         const std::stop_token& stop) const {
  // Pieces of up to 15 bytes (nearly all words) go through this thread's table of pieces, kept
  // across calls: one probe of a small unshared table and no lock. Against a table of the call's
  // own pieces (packed keys up to 7 bytes, emptied every call) with the whole-token table and
  // the word cache behind it, o200k_base, 16 MB of English prose as one batch on one thread,
  // warm, to NumPy: 68 -> 139 MB/s (7-byte keys alone: 68 -> 71); C and Python code 95 -> 107.
  // Longer pieces (up to the word cache's limit) and special tokens are encoded once per call
  // into one arena of ids, and repeated ones refer to their (offset, length) there; longer still
  // go straight to the output. A piece that is a whole token (most
  // are) takes its id from the immutable whole-piece table without locking; the others go
  // through the word cache, copied out under its lock.
  struct Span {
    std::uint32_t offset;
    std::uint32_t length;
  };
  std::size_t bytes = 0;
  for (const std::string_view text : texts) bytes += text.size();
  ThreadPieceTable& known_pieces = ThreadPieceTable::of_thread(instance_number_);
  TokenIds resolved;
  boost::unordered_flat_map<std::string_view, Span, TextHash, TextEqual> seen;
  std::vector<Idx> arena;
  out.reserve(out.size() + bytes / 4);
  PeriodicStopCheck stop_check(stop);
  // Appends the ids of a piece that is not a special token to `into`. Pieces that this thread's
  // table remembers, and longer pieces met for the first time (sightings.hpp),
  // skip the shared word cache (`skip_cache`): its lock and its shared copies cost more than
  // merging such a piece again on another thread, or than keeping one that never comes back.
  auto encode_piece = [&](std::string_view piece, TokenIds& into, bool skip_cache) -> Result<void> {
    if (auto whole = whole_ids_.find(piece); whole != whole_ids_.end()) {
      into.push_back(whole->second);
    } else if (skip_cache) {
      return encode_uncached_into(piece, into);
    } else if (!cache_.find_into(piece, into)) {
      auto ids = encode_and_remember(piece);
      if (!ids) return std::unexpected(std::move(ids.error()));
      into.insert(into.end(), (*ids)->begin(), (*ids)->end());
    }
    return ok();
  };
  auto append = [&out](std::span<const Idx> ids) {
    if (ids.size() == 1) {
      out.push_back(ids[0]);  // most pieces are one token: skip the range copy's setup
    } else {
      out.insert(out.end(), ids.begin(), ids.end());
    }
  };
  auto add_packed = [&](std::string_view piece, const auto& key) -> Result<void> {
    if (const std::span<const Idx> known = known_pieces.find(key); !known.empty()) {
      append(known);
      return ok();
    }
    resolved.clear();
    const bool keep = !known_pieces.full();
    if (auto status = encode_piece(piece, resolved, keep); !status) return status;
    if (keep) known_pieces.add(key, resolved);
    append(resolved);
    return ok();
  };
  auto add_piece = [&](std::string_view piece, bool special) -> Result<void> {
    if (auto status = stop_check(); !status) return status;
    if (!special && piece.size() <= kMaxPackedMediumTextBytes) {
      if (piece.size() <= kMaxPackedTextBytes) return add_packed(piece, pack_short_text(piece));
      return add_packed(piece, pack_medium_text(piece));
    }
    if (!special && piece.size() > kMaxCachedWordBytes) {
      // A piece this long is rarely met twice: its ids go straight to the output, with no copy
      // kept for a repeat.
      return encode_piece(piece, out, true);
    }
    const auto [entry, added] = seen.try_emplace(piece);
    if (added) {
      const auto offset = static_cast<std::uint32_t>(arena.size());
      if (special) {
        auto id = special_ids_.find(piece);
        if (id == special_ids_.end()) {
          return std::unexpected(Error::oov(printable(Kind::units_of_text(piece))));
        }
        arena.push_back(id->second);
      } else if (!sightings_.met_before(TextHash{}(piece))) {
        if (auto status = encode_piece(piece, arena, true); !status) return status;
      } else if (const std::span<const Idx> known = known_pieces.find_long(piece); !known.empty()) {
        arena.insert(arena.end(), known.begin(), known.end());
      } else {
        if (auto status = encode_piece(piece, arena, false); !status) return status;
        if (!known_pieces.long_full()) known_pieces.add_long(piece, std::span<const Idx>(arena).subspan(offset));
      }
      entry->second = Span{offset, static_cast<std::uint32_t>(arena.size() - offset)};
    }
    append(std::span<const Idx>(arena.data() + entry->second.offset, entry->second.length));
    return ok();
  };
  // Pieces of normalized text are keys of `seen` until the end of the call.
  NormalizedSegments normalized_segments;
  for (const std::string_view text : texts) {
    const std::size_t start = out.size();
    auto status = splitter.for_each_piece(
        text, [&](std::string_view word) { return add_piece(word, false); },
        [&](std::string_view special) { return add_piece(special, true); }, &normalized_segments);
    if (!status) return status;
    lengths.push_back(static_cast<std::int64_t>(out.size() - start));
  }
  return ok();
}

template <class Kind>
Result<std::string> Encoder<Kind>::decode(std::span<const Idx> ids) const {
  auto bytes = decode_bytes(ids);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return decode_utf8_lossy(*std::move(bytes));
}

template <class Kind>
Result<std::string> Encoder<Kind>::decode_bytes(std::span<const Idx> ids) const {
  std::string bytes;
  bytes.reserve(ids.size() * 4);
  for (const Idx id : ids) {
    const std::optional<std::string_view> token = decode_table_->find(id);
    if (!token) return std::unexpected(Error::oov_idx(id));
    bytes.append(*token);
  }
  return bytes;
}

template Result<TokenIds> Encoder<ByteUnit>::initial_symbols(std::string_view) const;
template Result<TokenIds> Encoder<CharUnit>::initial_symbols(std::string_view) const;
template void Encoder<ByteUnit>::merge_symbols(TokenIds&) const;
template void Encoder<CharUnit>::merge_symbols(TokenIds&) const;
template Result<SharedIds> Encoder<ByteUnit>::encode_word(std::string_view) const;
template Result<SharedIds> Encoder<CharUnit>::encode_word(std::string_view) const;
template Result<std::vector<SharedIds>> Encoder<ByteUnit>::encode_words(std::span<const std::string_view>) const;
template Result<std::vector<SharedIds>> Encoder<CharUnit>::encode_words(std::span<const std::string_view>) const;
template Result<TokenIds> Encoder<ByteUnit>::encode(std::string_view, const std::stop_token&) const;
template Result<TokenIds> Encoder<CharUnit>::encode(std::string_view, const std::stop_token&) const;
template Result<TokenIds> Encoder<ByteUnit>::encode(std::string_view, const PreTokenizer&, const std::stop_token&) const;
template Result<TokenIds> Encoder<CharUnit>::encode(std::string_view, const PreTokenizer&, const std::stop_token&) const;
template Result<void> Encoder<ByteUnit>::encode_texts(std::span<const std::string_view>, const PreTokenizer&, TokenIds&,
                                                      std::vector<std::int64_t>&, const std::stop_token&) const;
template Result<void> Encoder<CharUnit>::encode_texts(std::span<const std::string_view>, const PreTokenizer&, TokenIds&,
                                                      std::vector<std::int64_t>&, const std::stop_token&) const;
template Result<std::string> Encoder<ByteUnit>::decode(std::span<const Idx>) const;
template Result<std::string> Encoder<CharUnit>::decode(std::span<const Idx>) const;
template Result<std::string> Encoder<ByteUnit>::decode_bytes(std::span<const Idx>) const;
template Result<std::string> Encoder<CharUnit>::decode_bytes(std::span<const Idx>) const;

}  // namespace vellum
