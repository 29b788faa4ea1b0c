// The merge loop: selecting winners and applying them to the words, the vocabulary, the pair
// store and the merge list.
#include <string>

#include "bpe/rewrite/merge_words.hpp"
#include "bpe/rewrite/merge_words_impl.hpp"
#include "bpe/trainer/trainer.hpp"
#include "bpe/unit_kinds.hpp"
#include "util/events.hpp"
#include "util/invariant.hpp"
#include "util/stop.hpp"

namespace vellum {

// Takes one winner out of the store and applies it to every structure in turn. A winner with a
// target is a character addition and only adds a token. Otherwise the pair's words are rewritten
// to the new id symbol, the joined token is added, and the per-pair count changes from the rewrite
// update the store and its candidates.
template <class Kind>
Result<void> Trainer<Kind>::apply_winner(typename Store::Taken&& winner) {
  last_winner_freq_ = winner.freq;
  if (winner.target) {
    // A character addition: the character becomes a token; words keep their Char symbols.
    vocabulary_.add(std::move(winner.right_content));
    return ok();
  }

  // The id is read before the vocabulary grows below, so the merged symbol, the added token and
  // the merge record all share it.
  const auto new_id = static_cast<Idx>(vocabulary_.size());
  const Symbol merged = Kind::id_symbol(new_id);
  const std::uint64_t threshold =
      parallel_merge_threshold(options_.parallel_merge_min_occurs_in, words_.size());
  ChangesMap<Symbol> changes = apply_merge_to_words<WordRecord<Kind>, Symbol>(
      words_, winner.occurs_in, winner.pair, merged, threshold);

  Units<Unit> joined(*winner.left_content);
  joined.insert(joined.end(), winner.right_content->begin(), winner.right_content->end());
  vocabulary_.add(make_token<Unit>(std::move(joined)));

  // Rewriting every listed word removes each occurrence of the pair, so its own count must fall by
  // exactly its frequency. For example, a winner of frequency 40 needs a delta of -40.
  const auto own = changes.find(winner.pair);
  const std::int64_t own_delta = own == changes.end() ? 0 : own->second.delta;
  if (own_delta != -winner.freq) {
    throw InvariantViolation("merged pair changed by " + std::to_string(own_delta) +
                             " instead of minus its frequency " + std::to_string(winner.freq) +
                             ": its occurrence list missed words");
  }
  events::record_histogram("bpe_trainer.changes", static_cast<double>(changes.size()));
  // Pairs touching an excluded symbol are dropped, as count_chunk dropped them, so the store never
  // starts counting them here.
  if (!excluded_.empty()) {
    boost::unordered::erase_if(changes, [this](const auto& item) {
      return excluded_.contains(item.first.left) || excluded_.contains(item.first.right);
    });
  }

  // Each pair whose count changed goes back in as a candidate, so the ranking follows the new
  // counts before pruning.
  auto touched = store_.apply_deltas(winner.pair, merged, std::move(changes));
  if (!touched) return std::unexpected(std::move(touched.error()));
  for (const auto pair : *touched) store_.push_candidate(pair);
  store_.prune_if_over();

  events::record_histogram("bpe_trainer.occurs_in", static_cast<double>(winner.occurs_in.size()));
  events::record_histogram("bpe_trainer.freq", static_cast<double>(winner.freq));
  merges_.push_back(MergeRecord<Kind>{winner.pair, new_id, std::move(winner.left_content),
                                      std::move(winner.right_content), winner.freq});
  return ok();
}

template <class Kind>
Result<std::size_t> Trainer<Kind>::step() {
  if (auto refused = check_trainable(); !refused) return std::unexpected(std::move(refused.error()));
  auto winner = store_.pop_winner();
  // Unlike train_until, an empty store is an error here.
  if (!winner) return std::unexpected(Error::train_step());
  if (auto status = apply_winner(*std::move(winner)); !status) return std::unexpected(std::move(status.error()));
  if (vocabulary_.size() % 100 == 0) emit_size_metrics();
  return vocabulary_.size();
}

template <class Kind>
Result<std::size_t> Trainer<Kind>::train_until(std::uint64_t target, const std::stop_token& stop) {
  if (auto refused = check_trainable(); !refused) return std::unexpected(std::move(refused.error()));
  const std::size_t current = vocabulary_.size();
  // Equal sizes return at once without initialising the store.
  if (target < current) return std::unexpected(Error::target_vocab_too_small(target, current));
  if (target == current) return current;
  // The store is rebuilt from the current words on each call, so a call after a stop goes on from
  // the merges already applied.
  if (auto status = init_training(stop); !status) return std::unexpected(std::move(status.error()));
  emit_size_metrics();
  while (vocabulary_.size() < target) {
    if (auto status = check_stop(stop); !status) return std::unexpected(std::move(status.error()));
    auto winner = store_.pop_winner();
    // No candidates left ends training normally and returns the size reached.
    if (!winner) break;
    // Character additions ignore the cutoff. With a cutoff of 5, a bigram of frequency 4 is put
    // back and offered again, which leaves the store whole for a later call.
    if (!winner->target && options_.bigram_cutoff_freq && winner->freq < *options_.bigram_cutoff_freq) {
      const auto pair = winner->pair;
      store_.put_back_pair(*std::move(winner));
      store_.push_candidate(pair);
      break;
    }
    if (auto status = apply_winner(*std::move(winner)); !status) return std::unexpected(std::move(status.error()));
    if (vocabulary_.size() % 100 == 0) emit_size_metrics();
  }
  emit_size_metrics();
  return vocabulary_.size();
}

// Explicit instantiations for both unit kinds.
template Result<std::size_t> Trainer<ByteUnit>::step();
template Result<std::size_t> Trainer<CharUnit>::step();
template Result<std::size_t> Trainer<ByteUnit>::train_until(std::uint64_t, const std::stop_token&);
template Result<std::size_t> Trainer<CharUnit>::train_until(std::uint64_t, const std::stop_token&);

}  // namespace vellum
