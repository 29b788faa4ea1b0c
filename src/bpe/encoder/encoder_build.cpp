// Building an encoder: special tokens, validation, lookup tables, the vocabulary-pair filter and
// the pre-tokenizer, in that order; the first failure ends construction.
#include <algorithm>
#include <array>
#include <tuple>

#include <boost/unordered/unordered_flat_set.hpp>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "bpe/encoder/encoder.hpp"
#include "bpe/model.hpp"
#include "bpe/printable.hpp"
#include "bpe/unit_kinds.hpp"
#include "bpe/vocabulary_index.hpp"
#include "util/packed_text.hpp"
#include "util/stop.hpp"

namespace vellum {
namespace {

constexpr std::size_t kCacheEntriesPerId = 500;

template <class Unit>
Result<Idx> id_of(const IdsByContent<Unit>& ids, const Units<Unit>& content) {
  auto found = ids.find(content);
  if (found == ids.end()) return std::unexpected(Error::oov(printable(std::span<const Unit>(content))));
  return found->second;
}

template <class Unit>
Units<Unit> concatenated(const Units<Unit>& left, const Units<Unit>& right) {
  Units<Unit> joined(left);
  joined.insert(joined.end(), right.begin(), right.end());
  return joined;
}

std::uint32_t unit_code(std::uint8_t byte) { return byte; }
std::uint32_t unit_code(Character unit) { return unit.code(); }

Error invalid(std::string message) { return Error::invalid_bpe_model(std::move(message)); }

// The Unicode-only rules on merges: canonical operands and targets (after the merge ids are known
// to be present; canonical tokens are checked first of all).
Result<void> check_canonical_merges(const std::vector<MergeIds>&, const TokensById<std::uint8_t>&) {
  return ok();
}

Result<void> check_canonical_merges(const std::vector<MergeIds>& merges, const TokensById<Character>& by_id) {
  for (std::size_t rank = 0; rank < merges.size(); ++rank) {
    const std::string at = "Unicode merge " + std::to_string(rank);
    const auto& left = *by_id.at(merges[rank].left);
    const auto& right = *by_id.at(merges[rank].right);
    const auto& target = *by_id.at(merges[rank].target);
    for (const auto& [role, token] : {std::pair{"left", &left}, std::pair{"right", &right}}) {
      if (!is_canonical_content(*token)) {
        return std::unexpected(invalid(at + " " + role + " token " + diagnostic_text(*token) +
                                       " is not canonical homogeneous content"));
      }
    }
    if (!passes_canonical_merge_check(left, right, target)) {
      return std::unexpected(invalid(at + " target " + diagnostic_text(target) +
                                     " is not the canonical byte concatenation of " + diagnostic_text(left) +
                                     " and " + diagnostic_text(right)));
    }
  }
  return ok();
}

// The adjacent unit pairs inside vocabulary tokens, as the pre-tokenizer's vocabulary-pair cut
// uses them: bytes for bytes, scalars for Characters (no merge ever joins a scalar and a raw byte).
void add_pairs(BytePairFilter& filter, const Units<std::uint8_t>& token) {
  for (std::size_t i = 0; i + 1 < token.size(); ++i) filter.add(token[i], token[i + 1]);
}

void add_pairs(CharPairFilter& filter, const Units<Character>& token) {
  for (std::size_t i = 0; i + 1 < token.size(); ++i) {
    if (!token[i].is_raw() && !token[i + 1].is_raw()) {
      filter.add(token[i].scalar_value(), token[i + 1].scalar_value());
    }
  }
}

}  // namespace

template <class Kind>
Result<std::shared_ptr<const Encoder<Kind>>> Encoder<Kind>::from_tokens(
    IdTokens<Unit> vocabulary, std::span<const std::pair<Token<Unit>, Token<Unit>>> merges,
    std::vector<std::string> special_tokens, const EncoderOptions& options) {
  const IdsByContent<Unit> ids = ids_by_content(vocabulary);
  std::vector<MergeIds> resolved;
  resolved.reserve(merges.size());
  for (const auto& [left, right] : merges) {
    auto left_id = id_of(ids, *left);
    if (!left_id) return std::unexpected(std::move(left_id.error()));
    auto right_id = id_of(ids, *right);
    if (!right_id) return std::unexpected(std::move(right_id.error()));
    auto target_id = id_of(ids, concat_canonical(*left, *right));
    if (!target_id) return std::unexpected(std::move(target_id.error()));
    resolved.push_back(MergeIds{*left_id, *right_id, *target_id});
  }
  if (auto status = check_stop(options.stop); !status) return std::unexpected(std::move(status.error()));
  return from_ids(std::move(vocabulary), std::move(resolved), std::move(special_tokens), options);
}

template <class Kind>
Result<std::shared_ptr<const Encoder<Kind>>> Encoder<Kind>::from_ids(IdTokens<Unit> vocabulary,
                                                                     std::vector<MergeIds> merges,
                                                                     std::vector<std::string> special_tokens,
                                                                     const EncoderOptions& options) {
  return build(std::move(vocabulary), std::move(merges), std::move(special_tokens), options, MergeSource::Given);
}

template <class Kind>
Result<std::shared_ptr<const Encoder<Kind>>> Encoder<Kind>::build(IdTokens<Unit> vocabulary,
                                                                  std::vector<MergeIds> merges,
                                                                  std::vector<std::string> special_tokens,
                                                                  const EncoderOptions& options, MergeSource source) {
  // Special tokens must be vocabulary tokens (of several with one content, the last one's id).
  // One pass over the vocabulary finds them, without a map of every token's content.
  boost::unordered_flat_map<std::string, Idx, TextHash, TextEqual> special_ids;
  std::size_t longest_special = 0;
  for (const std::string& token : special_tokens) longest_special = std::max(longest_special, token.size());
  if (!special_tokens.empty()) {
    const boost::unordered_flat_set<std::string_view, TextHash, TextEqual> wanted(special_tokens.begin(),
                                                                                  special_tokens.end());
    boost::unordered_flat_set<std::size_t> sizes;
    for (const std::string& token : special_tokens) sizes.insert(token.size());
    for (const auto& [id, token] : vocabulary) {
      // Every unit is at least one byte; a byte token is as long as its text.
      if (token->size() > longest_special || (std::is_same_v<Unit, std::uint8_t> && !sizes.contains(token->size()))) {
        continue;
      }
      std::string text = token_bytes(*token);
      if (wanted.contains(text)) special_ids.insert_or_assign(std::move(text), id);
    }
  }
  for (const std::string& token : special_tokens) {
    if (!special_ids.contains(token)) return std::unexpected(Error::oov(printable(Kind::units_of_text(token))));
  }

  if (auto status = check_canonical_tokens(vocabulary); !status) return std::unexpected(std::move(status.error()));
  if (auto status = check_stop(options.stop); !status) return std::unexpected(std::move(status.error()));

  // Merge ids must name vocabulary tokens (merges derived from the vocabulary itself do).
  TokensById<Unit> by_id;
  if (source == MergeSource::Given) {
    by_id = tokens_by_id(vocabulary);
    for (std::size_t rank = 0; rank < merges.size(); ++rank) {
      const MergeIds& merge = merges[rank];
      for (const auto& [role, id] : {std::pair{"left", merge.left}, std::pair{"right", merge.right},
                                     std::pair{"target", merge.target}}) {
        if (!by_id.contains(id)) {
          return std::unexpected(invalid("merge " + std::to_string(rank) + " " + role + " token id " +
                                         std::to_string(id) + " is missing from the vocabulary"));
        }
      }
    }
    if (auto status = check_canonical_merges(merges, by_id); !status) {
      return std::unexpected(std::move(status.error()));
    }
  }

  // The pre-tokenizer: pattern, bigrams, then the mixed-boundary word, in that order.
  const std::string& mode = options.unicode_bigram_mixed_boundary;
  const bool mode_known = mode == "keep" || mode == "split";
  PreTokenizerOptions pre_options{special_tokens,
                                  options.special_token_edges,
                                  special_tokens.empty() ? std::nullopt : std::optional(special_tokens.front()),
                                  options.pat_str, options.unicode_bigrams, mode_known ? mode : "keep",
                                  options.isolating_patterns, options.keep_unmatched, options.normal_form,
                                  options.space_marker, options.text_prefix, options.prefix_scope,
                                  options.prefix_if_absent};
  auto pre_tokenizer = PreTokenizer::create(pre_options);
  if (!pre_tokenizer) return std::unexpected(std::move(pre_tokenizer.error()));
  if (!mode_known) return std::unexpected(Error::spec_error("Unknown unicode bigram mixed boundary mode: " + mode));

  // The vocabulary-pair filter, when every target is its operands side by side. Cutting a piece
  // where no merge can cross changes nothing only while pieces are merged: under the other rules
  // a cut-off part that is a token would be taken whole.
  const MergeRule rule = options.merge_rule;
  bool filters = options.split_on_vocab_bigrams && rule == MergeRule::Merges;
  boost::unordered_flat_set<Idx> targets;
  if (source == MergeSource::Given) {
    for (const MergeIds& merge : merges) {
      targets.insert(merge.target);
      filters = filters && *by_id.at(merge.target) == concatenated(*by_id.at(merge.left), *by_id.at(merge.right));
    }
  }
  if (auto status = check_stop(options.stop); !status) return std::unexpected(std::move(status.error()));
  PreTokenizer installed = *std::move(pre_tokenizer);
  if (filters) {
    boost::unordered_flat_set<Idx> special_only;
    for (const auto& [text, id] : special_ids) {
      if (!targets.contains(id)) special_only.insert(id);
    }
    using Filter = std::conditional_t<std::is_same_v<Unit, Character>, CharPairFilter, BytePairFilter>;
    Filter filter;
    for (const auto& [id, token] : vocabulary) {
      if (!special_only.contains(id)) add_pairs(filter, *token);
    }
    installed = installed.with_vocab_pair_filter(std::make_shared<const VocabPairFilter>(std::move(filter)));
  }

  std::shared_ptr<Encoder> encoder(new Encoder(std::move(installed), kCacheEntriesPerId * vocabulary.size()));

  encoder->rule_ = rule;
  boost::unordered_flat_set<Idx> special_id_set;
  for (const auto& [text, id] : special_ids) special_id_set.insert(id);

  // Decoding and unit tables.
  auto build_unit_tables = [&] {
    encoder->decode_table_.emplace(vocabulary, [](const Token<Unit>& token) { return token_bytes(*token); });
    encoder->low_unit_ids_.fill(-1);
    for (const auto& [id, token] : vocabulary) {
      if (token->size() != 1) continue;
      const std::uint32_t code = unit_code((*token)[0]);
      if (code < encoder->low_unit_ids_.size()) {
        encoder->low_unit_ids_[code] = id;
      } else {
        encoder->unit_ids_.insert_or_assign(code, id);
      }
    }
  };

  // Merge tables; merges are "ordered" when pairs and targets are unique and every operand that
  // some merge produces is produced by an earlier one. Under Ranks a pair's rank is its target's
  // id, so that pairs joining into one token rank alike.
  auto build_merge_tables = [&] {
    bool ordered = rule != MergeRule::Ranks;
    boost::unordered_flat_set<Idx> produced;
    encoder->merge_map_.reserve(merges.size());
    for (std::size_t rank = 0; rank < merges.size(); ++rank) {
      const MergeIds& merge = merges[rank];
      const std::uint32_t ranked = rule == MergeRule::Ranks ? merge.target : static_cast<std::uint32_t>(rank);
      const auto [entry, inserted] =
          encoder->merge_map_.try_emplace(pair_key(merge.left, merge.right), RankedMerge{ranked, merge.target});
      if (!ordered) continue;
      ordered = inserted;
      for (const Idx operand : {merge.left, merge.right}) {
        ordered = ordered && (!targets.contains(operand) || produced.contains(operand));
      }
      ordered = ordered && produced.insert(merge.target).second;
    }
    encoder->merges_ = std::move(merges);
    encoder->ordered_merges_ = ordered;
  };

  // Whole pieces. Under Merges a token's text maps to its id only when merging that text gives
  // exactly the token, so the shortcut always agrees with merging (a token reached by other pairs
  // than its own text's merges, or the text of a special token, is left to the merges): that
  // needs the unit and merge tables. Under the other rules a piece that is a token is that
  // token, special tokens aside (their text in ordinary text is ordinary text).
  auto build_whole_tokens = [&] {
    encoder->whole_ids_.reserve(vocabulary.size());
    for (const auto& [id, token] : vocabulary) {
      std::string text = token_bytes(*token);
      if (rule != MergeRule::Merges) {
        if (!special_id_set.contains(id)) encoder->whole_ids_.try_emplace(std::move(text), id);
        continue;
      }
      auto symbols = encoder->initial_symbols(text);
      if (!symbols) continue;
      encoder->merge_symbols(*symbols);
      if (symbols->size() == 1 && (*symbols)[0] == id) encoder->whole_ids_.try_emplace(std::move(text), id);
    }
  };

  // The tables are independent but for the whole pieces of Merges; built side by side, a large
  // vocabulary is ready in about the time of its largest table.
  if (rule == MergeRule::Merges) {
    tbb::parallel_invoke(build_unit_tables, build_merge_tables);
    encoder->build_low_pair_ranks();
    build_whole_tokens();
  } else {
    tbb::parallel_invoke(build_unit_tables, build_merge_tables, build_whole_tokens);
    encoder->build_low_pair_ranks();
  }
  if (auto status = check_stop(options.stop); !status) return std::unexpected(std::move(status.error()));
  encoder->special_ids_ = std::move(special_ids);
  return std::shared_ptr<const Encoder>(std::move(encoder));
}

template <class Kind>
void Encoder<Kind>::build_low_pair_ranks() {
  Idx largest = 0;
  bool any = false;
  for (const std::int64_t id : low_unit_ids_) {
    if (id < 0) continue;
    largest = std::max(largest, static_cast<Idx>(id));
    any = true;
  }
  // A vocabulary that numbers its units far apart keeps to the pair map alone.
  constexpr Idx kMaxLowUnitId = Idx{1} << 20;
  if (!any || largest >= kMaxLowUnitId) return;
  low_unit_of_id_.assign(std::size_t{largest} + 1, 0);
  for (std::size_t code = 0; code < low_unit_ids_.size(); ++code) {
    if (low_unit_ids_[code] >= 0) low_unit_of_id_[static_cast<std::size_t>(low_unit_ids_[code])] = code + 1;
  }
  low_pair_ranks_.assign(std::size_t{1} << 16, kNoRank);
  for (std::size_t left = 0; left < low_unit_ids_.size(); ++left) {
    if (low_unit_ids_[left] < 0) continue;
    for (std::size_t right = 0; right < low_unit_ids_.size(); ++right) {
      if (low_unit_ids_[right] < 0) continue;
      const RankedMerge* merge =
          find_merge(static_cast<Idx>(low_unit_ids_[left]), static_cast<Idx>(low_unit_ids_[right]));
      if (merge != nullptr) low_pair_ranks_[left << 8 | right] = merge->rank;
    }
  }
}

template <class Kind>
Result<std::shared_ptr<const Encoder<Kind>>> Encoder<Kind>::from_ranks(IdTokens<Unit> vocabulary,
                                                                       std::vector<std::string> special_tokens,
                                                                       EncoderOptions options)
  requires std::is_same_v<Unit, std::uint8_t>
{
  // Ids of the ordinary tokens by their bytes: short ones under packed integer keys, which hash
  // and compare in a few instructions (most splits are short), longer ones viewed in the tokens
  // themselves (which outlive the maps). Deriving the merges is most of the encoder's build.
  boost::unordered_flat_set<std::string_view, TextHash, TextEqual> specials(special_tokens.begin(),
                                                                            special_tokens.end());
  boost::unordered_flat_map<std::uint64_t, Idx, PackedTextHash> short_ids;
  boost::unordered_flat_map<std::string_view, Idx, TextHash, TextEqual> long_ids;
  short_ids.reserve(vocabulary.size());
  auto view = [](const Token<Unit>& token) {
    return std::string_view(reinterpret_cast<const char*>(token->data()), token->size());
  };
  auto find_id = [&](std::string_view text) -> const Idx* {
    if (text.size() <= kMaxPackedTextBytes) {
      const auto found = short_ids.find(pack_short_text(text));
      return found == short_ids.end() ? nullptr : &found->second;
    }
    const auto found = long_ids.find(text);
    return found == long_ids.end() ? nullptr : &found->second;
  };
  auto is_special = [&](std::string_view text) { return !specials.empty() && specials.contains(text); };
  // The lengths of the ordinary tokens: a token splits only where both halves have one of them,
  // so a token is tried at a few cuts, not at every byte, and the build stays linear in the
  // vocabulary's bytes even when one token is megabytes long.
  std::vector<bool> is_length;
  for (const auto& [id, token] : vocabulary) {
    const std::string_view text = view(token);
    if (is_special(text)) continue;
    if (text.size() <= kMaxPackedTextBytes) {
      short_ids.insert_or_assign(pack_short_text(text), id);
    } else {
      long_ids.insert_or_assign(text, id);
    }
    if (text.size() >= is_length.size()) is_length.resize(text.size() + 1);
    is_length[text.size()] = true;
  }
  std::vector<std::size_t> lengths;
  for (std::size_t length = 1; length < is_length.size(); ++length) {
    if (is_length[length]) lengths.push_back(length);
  }
  // Ranked by the joined token (the vocabulary is in id order), then by its halves: the order in
  // which other tools list the merges of ranked tokens.
  // Parts of the vocabulary are split on all cores, each into its own list, joined in order.
  constexpr std::size_t kParts = 16;
  std::array<std::vector<MergeIds>, kParts> parts;
  tbb::parallel_for(std::size_t{0}, kParts, [&](std::size_t part) {
    std::vector<MergeIds>& found = parts[part];
    PeriodicStopCheck stop_check(options.stop);
    const std::size_t end = vocabulary.size() * (part + 1) / kParts;
    for (std::size_t index = vocabulary.size() * part / kParts; index < end; ++index) {
      if (!stop_check()) return;  // the check after the loop reports it
      const auto& [id, token] = vocabulary[index];
      const std::string_view text = view(token);
      if (text.size() < 2 || is_special(text)) continue;
      const std::size_t first = found.size();
      for (const std::size_t cut : lengths) {
        if (cut >= text.size()) break;
        if (!is_length[text.size() - cut]) continue;
        const Idx* left = find_id(text.substr(0, cut));
        if (left == nullptr) continue;
        const Idx* right = find_id(text.substr(cut));
        if (right != nullptr) found.push_back(MergeIds{*left, *right, id});
      }
      std::sort(found.begin() + static_cast<std::ptrdiff_t>(first), found.end(),
                [](const MergeIds& a, const MergeIds& b) { return std::tie(a.left, a.right) < std::tie(b.left, b.right); });
    }
  });
  if (auto status = check_stop(options.stop); !status) return std::unexpected(std::move(status.error()));
  std::vector<MergeIds> merges;
  std::size_t total = 0;
  for (const auto& found : parts) total += found.size();
  merges.reserve(total);
  for (const auto& found : parts) merges.insert(merges.end(), found.begin(), found.end());
  options.merge_rule = MergeRule::Ranks;
  return build(std::move(vocabulary), std::move(merges), std::move(special_tokens), options, MergeSource::Derived);
}

template <class Kind>
Result<AnyEncoder> build_encoder(const BpeModel<Kind>& model, const EncoderOptions& options) {
  std::vector<MergeIds> merges(model.merges().begin(), model.merges().end());
  auto encoder = Encoder<Kind>::from_ids(model.vocabulary(), std::move(merges), model.special_tokens(), options);
  if (!encoder) return std::unexpected(std::move(encoder.error()));
  return AnyEncoder(*std::move(encoder));
}

template class Encoder<ByteUnit>;
template class Encoder<CharUnit>;
template Result<AnyEncoder> build_encoder(const BpeModel<ByteUnit>&, const EncoderOptions&);
template Result<AnyEncoder> build_encoder(const BpeModel<CharUnit>&, const EncoderOptions&);

}  // namespace vellum
