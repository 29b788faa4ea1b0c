// Encoder: a fixed BPE model that turns text into token ids and ids back into text.
//
// Built once from a vocabulary, a merge list (rank = position, 0 most preferred) and special
// tokens; immutable afterwards except for its word cache, which is safe for concurrent use. Any
// number of threads may encode and decode with one encoder at once. Generic over the unit kind:
// the byte encoder starts words from their bytes, the character encoder from their characters
// (falling back to a character's bytes when it has no token). Ids are plain Idx in both.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "bpe/encoder/decode_table.hpp"
#include "bpe/encoder/sightings.hpp"
#include "bpe/encoder/thread_piece_table.hpp"
#include "bpe/encoder/word_cache.hpp"
#include "bpe/id_tokens.hpp"
#include "bpe/ids.hpp"
#include "bpe/merge_record.hpp"
#include "bpe/model.hpp"
#include "bpe/unit_kinds.hpp"
#include "bpe/units.hpp"
#include "pretokenizer/pre_tokenizer.hpp"
#include "util/error.hpp"
#include "util/hash.hpp"

namespace vellum {

// How a piece becomes tokens.
enum class MergeRule : std::uint8_t {
  // The merges in list order, each to all its occurrences: a piece is one token only when its
  // merges make it so.
  Merges,
  // A piece that is a vocabulary token (not a special one) is that token; any other is merged as
  // by Merges.
  WholeTokens,
  // Ranked tokens without merges: a piece that is a token is that token; any other joins the
  // adjacent pair whose joined bytes form the token of lowest id (rank), the leftmost of equals,
  // one join at a time, until no adjacent pair forms a token.
  Ranks,
};

struct EncoderOptions {
  MergeRule merge_rule = MergeRule::Merges;
  std::optional<std::string> pat_str;
  std::optional<std::vector<std::string>> unicode_bigrams;
  std::string unicode_bigram_mixed_boundary = "keep";
  bool split_on_vocab_bigrams = true;
  // PreTokenizerOptions' special-token edges, cuts before the word pattern and its unmatched text.
  SpecialTokenEdges special_token_edges;
  std::vector<std::string> isolating_patterns;
  bool keep_unmatched = false;
  NormalForm normal_form = NormalForm::None;
  std::string space_marker;
  std::string text_prefix;
  PrefixScope prefix_scope = PrefixScope::Text;
  bool prefix_if_absent = false;
  // Building stops early with Error::interrupted() once a stop is requested (between its stages,
  // and between tokens while merges are derived from ranks); a default token never stops.
  std::stop_token stop;
};

template <class Kind>
class Encoder {
 public:
  using Unit = typename Kind::Unit;

  // Resolves merges given as (left token, right token) to ids by content, then builds as below;
  // a token without a vocabulary entry is Oov.
  [[nodiscard]] static Result<std::shared_ptr<const Encoder>> from_tokens(
      IdTokens<Unit> vocabulary, std::span<const std::pair<Token<Unit>, Token<Unit>>> merges,
      std::vector<std::string> special_tokens, const EncoderOptions& options);

  // Resolves the special tokens, validates the merges against the vocabulary, builds the tables,
  // the vocabulary-pair filter and the pre-tokenizer. `vocabulary` is in ascending id order.
  // Merges need ids only: token contents come from the vocabulary.
  [[nodiscard]] static Result<std::shared_ptr<const Encoder>> from_ids(
      IdTokens<Unit> vocabulary, std::vector<MergeIds> merges, std::vector<std::string> special_tokens,
      const EncoderOptions& options);

  // An encoder of ranked byte tokens (MergeRule::Ranks, whatever `options` says): every split of a
  // token (other than a special token) into two tokens joins them into it, at the token's id.
  [[nodiscard]] static Result<std::shared_ptr<const Encoder>> from_ranks(IdTokens<Unit> vocabulary,
                                                                        std::vector<std::string> special_tokens,
                                                                        EncoderOptions options)
    requires std::is_same_v<Unit, std::uint8_t>;

  // The ids of one already pre-tokenized word, through the word cache.
  [[nodiscard]] Result<SharedIds> encode_word(std::string_view word) const;
  // One id list per word, in order; distinct uncached words are encoded together.
  [[nodiscard]] Result<std::vector<SharedIds>> encode_words(std::span<const std::string_view> words) const;
  // All ids of a text: special tokens as their ids, every other piece merged.
  // A stop requested through `stop` ends it early with Error::interrupted().
  [[nodiscard]] Result<TokenIds> encode(std::string_view text, const std::stop_token& stop = {}) const;
  // encode() with the pieces of `splitter`, a copy of pre_tokenizer() that splits out a subset of
  // the special tokens (PreTokenizer::with_special_tokens).
  [[nodiscard]] Result<TokenIds> encode(std::string_view text, const PreTokenizer& splitter,
                                        const std::stop_token& stop = {}) const;
  // The ids of each text as encode() gives them, appended to `out`, and the number of each
  // text's ids appended to `lengths`; a piece met in several texts is encoded once. After a
  // failure both may hold the ids of part of the texts.
  [[nodiscard]] Result<void> encode_texts(std::span<const std::string_view> texts, const PreTokenizer& splitter,
                                          TokenIds& out, std::vector<std::int64_t>& lengths,
                                          const std::stop_token& stop = {}) const;
  // The ids of a whole file, its segments encoded in parallel and joined in order.
  // A stop requested through `stop` ends it early with Error::interrupted().
  [[nodiscard]] Result<TokenIds> encode_file(const std::string& path, std::uint64_t num_chunks,
                                             const std::stop_token& stop = {}) const;
  // The text of `ids`; ill-formed UTF-8 is replaced by U+FFFD. An unknown id is OovIdx.
  [[nodiscard]] Result<std::string> decode(std::span<const Idx> ids) const;
  // The bytes of the tokens of `ids`, joined. An unknown id is OovIdx.
  [[nodiscard]] Result<std::string> decode_bytes(std::span<const Idx> ids) const;

  // The merges in rank order (under Ranks: every split of a token into two, by the token's id,
  // then the ids of its halves).
  const std::vector<MergeIds>& merges() const { return merges_; }
  // The bytes of the token with id `id`, if there is one.
  std::optional<std::string_view> token(Idx id) const { return decode_table_->find(id); }

  const PreTokenizer& pre_tokenizer() const { return pre_tokenizer_; }
  MergeRule merge_rule() const { return rule_; }
  // Every id below this bound is decoded by indexing (the ids of an ordinary vocabulary).
  std::size_t dense_id_bound() const { return decode_table_->dense_bound(); }

 private:
  struct RankedMerge {
    std::uint32_t rank;
    Idx target;
  };

  // Whether the merges come from a caller (checked against the vocabulary) or from the
  // vocabulary itself.
  enum class MergeSource { Given, Derived };

  [[nodiscard]] static Result<std::shared_ptr<const Encoder>> build(IdTokens<Unit> vocabulary,
                                                                   std::vector<MergeIds> merges,
                                                                   std::vector<std::string> special_tokens,
                                                                   const EncoderOptions& options, MergeSource source);

  Encoder(PreTokenizer pre_tokenizer, std::size_t cache_capacity)
      : pre_tokenizer_(std::move(pre_tokenizer)), cache_(cache_capacity) {}

  static std::uint64_t pair_key(Idx left, Idx right) { return std::uint64_t{left} << 32 | right; }
  const RankedMerge* find_merge(Idx left, Idx right) const {
    auto found = merge_map_.find(pair_key(left, right));
    return found == merge_map_.end() ? nullptr : &found->second;
  }
  static constexpr std::uint32_t kNoRank = UINT32_MAX;
  // The rank of the merge of `left` and `right`, or kNoRank: for two unit tokens of codes below
  // 256 from a table of all such pairs, otherwise from the pair map.
  std::uint32_t pair_rank(Idx left, Idx right) const {
    if (left < low_unit_of_id_.size() && right < low_unit_of_id_.size()) {
      const unsigned low_left = low_unit_of_id_[left];
      const unsigned low_right = low_unit_of_id_[right];
      if (low_left != 0 && low_right != 0) return low_pair_ranks_[(low_left - 1) << 8 | (low_right - 1)];
    }
    const RankedMerge* merge = find_merge(left, right);
    return merge == nullptr ? kNoRank : merge->rank;
  }
  // Fills low_unit_of_id_ and low_pair_ranks_ from the unit and merge tables.
  void build_low_pair_ranks();

  // The word's ids before merging; OovBytes for a unit without a token.
  [[nodiscard]] Result<TokenIds> initial_symbols(std::string_view word) const;
  // The ids of a word, merged from its units; a long run of one repeated character (or short
  // block) is merged in its periodic form instead, in memory that does not grow with the run.
  [[nodiscard]] Result<TokenIds> encode_uncached(std::string_view word) const;
  // encode_uncached, its ids appended to `into` without a copy of them in between: a long piece
  // costs its output and its merging's working memory, nothing more.
  [[nodiscard]] Result<void> encode_uncached_into(std::string_view word, TokenIds& into) const;
  // encode_uncached, shared, and stored in the word cache if the word is short enough for it.
  [[nodiscard]] Result<SharedIds> encode_and_remember(std::string_view word) const;
  // Appends to `into` the ids of the unit ids `head`, `copies` repetitions of `block`, then
  // `rest`, as merging the units one by one gives.
  void merge_repeated(TokenIds head, TokenIds block, std::uint64_t copies, TokenIds rest, TokenIds& into) const;
  // Merges by the encoder's rule: merge_by_rank for Ranks, else merges lowest rank first, each to
  // all its non-overlapping occurrences.
  void merge_symbols(TokenIds& symbols) const;
  // MergeRule::Ranks: the leftmost adjacent pair of lowest rank, one join at a time.
  void merge_by_rank(TokenIds& symbols) const;
  void merge_short(TokenIds& symbols) const;
  void merge_long(TokenIds& symbols) const;
  // Encodes words missing from the cache by replaying the merge list over all of them.
  [[nodiscard]] Result<std::vector<TokenIds>> replay_merges(std::span<const std::string_view> words) const;

  PreTokenizer pre_tokenizer_;
  std::optional<DecodeTable> decode_table_;
  // Unit code to id for codes below 256 (every byte of a byte-level vocabulary, Latin-1 of a
  // character-level one); -1 when absent.
  std::array<std::int64_t, 256> low_unit_ids_{};
  boost::unordered_flat_map<std::uint32_t, Idx> unit_ids_;  // unit code to id, other units
  // A piece starts as units, so most pairs looked up while a new piece is merged are two units;
  // for codes below 256 their ranks come from a dense table of 65,536 entries that stays in the
  // caches, instead of a probe of the pair map, which is too large to (o200k_base, Chinese,
  // Japanese and Korean documents encoded cold on one core: see rank_merging.cpp).
  // low_unit_of_id_[id] is 1 + the code of the unit token `id` (0 for any other token), up to the
  // largest such id; low_pair_ranks_[left code << 8 | right code] is the pair's rank or kNoRank.
  std::vector<std::uint16_t> low_unit_of_id_;
  std::vector<std::uint32_t> low_pair_ranks_;
  MergeRule rule_ = MergeRule::Merges;
  std::vector<MergeIds> merges_;
  // Pair to merge. Under Ranks the rank is the target's id; otherwise its position in merges_.
  // (A table of 16-byte slots holding pair and merge together, at most half full, lost: most
  // pairs looked up while merging have no merge, and this map answers those from its one byte of
  // metadata per slot, which stays in the caches, where the slots must be read. o200k_base,
  // Chinese, Japanese and Korean documents encoded cold on one core: 17-30 -> 9-19 MB/s.)
  boost::unordered_flat_map<std::uint64_t, RankedMerge> merge_map_;
  bool ordered_merges_ = false;
  boost::unordered_flat_map<std::string, Idx, TextHash, TextEqual> special_ids_;
  // Token text to id: under Merges, the tokens that the merges turn their own text into (checked
  // for each token when the encoder is built), under the other rules every token that is not a
  // special one; a piece found here needs neither cache nor merging.
  boost::unordered_flat_map<std::string, Idx, TextHash, TextEqual> whole_ids_;
  WordCache cache_;
  // The long pieces met before, which the word cache is worth consulting for.
  mutable Sightings sightings_;
  // This encoder's number in the tables of pieces kept per thread (thread_piece_table.hpp).
  std::uint64_t instance_number_ = ThreadPieceTable::new_owner();
};

using AnyEncoder = std::variant<std::shared_ptr<const Encoder<ByteUnit>>, std::shared_ptr<const Encoder<CharUnit>>>;

// The encoder of a validated model: its vocabulary, its merges in order (rank = position) and its
// special tokens. The model is only read; the encoder shares its tokens.
template <class Kind>
[[nodiscard]] Result<AnyEncoder> build_encoder(const BpeModel<Kind>& model, const EncoderOptions& options);

}  // namespace vellum
