// Encoders of ranked tokens against the reference rule, computed here the plain way: the whole
// piece if it is a token, else the leftmost adjacent pair that forms the token of lowest rank,
// joined one at a time. Input: the tokens beyond the 256 bytes (in rank order, separated by NUL
// bytes, repeats skipped), then after the last NUL byte the text, merged as one word.
#include <map>
#include <string>
#include <vector>

#include "bpe/encoder/encoder.hpp"
#include "bpe/unit_kinds.hpp"
#include "memory_file.hpp"

using namespace vellum;

namespace {

TokenIds reference(const std::map<std::string, Idx>& ranks, const std::string& piece) {
  if (auto whole = ranks.find(piece); whole != ranks.end()) return {whole->second};
  std::vector<std::string> parts;
  for (const char c : piece) parts.emplace_back(1, c);
  while (parts.size() > 1) {
    std::size_t best = parts.size();
    Idx best_rank = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      const auto found = ranks.find(parts[i] + parts[i + 1]);
      if (found != ranks.end() && (best == parts.size() || found->second < best_rank)) {
        best = i;
        best_rank = found->second;
      }
    }
    if (best == parts.size()) break;
    parts[best] += parts[best + 1];
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }
  TokenIds ids;
  for (const auto& part : parts) ids.push_back(ranks.at(part));
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const std::size_t split = input.rfind('\0');
  if (split == std::string_view::npos) return 0;
  const std::string text(input.substr(split + 1));
  if (text.empty() || text.size() > 400) return 0;
  std::map<std::string, Idx> ranks;
  IdTokens<std::uint8_t> vocabulary;
  for (int byte = 0; byte < 256; ++byte) {
    ranks.emplace(std::string(1, static_cast<char>(byte)), static_cast<Idx>(byte));
    vocabulary.emplace_back(static_cast<Idx>(byte), make_token(Units<std::uint8_t>{static_cast<std::uint8_t>(byte)}));
  }
  std::string_view tokens = input.substr(0, split);
  while (!tokens.empty()) {
    const std::size_t end = tokens.find('\0');
    const std::string token(tokens.substr(0, end));
    tokens = end == std::string_view::npos ? std::string_view() : tokens.substr(end + 1);
    if (token.size() < 2 || !ranks.emplace(token, static_cast<Idx>(vocabulary.size())).second) continue;
    vocabulary.emplace_back(static_cast<Idx>(vocabulary.size()), make_token(Units<std::uint8_t>(token.begin(), token.end())));
  }
  auto encoder = Encoder<ByteUnit>::from_ranks(std::move(vocabulary), {}, EncoderOptions{});
  fuzz::require(encoder.has_value());
  // The text's bytes as one word: text that is not UTF-8 is not for the pattern.
  if (ranks.contains(text)) return 0;  // a whole token is the shortcut of encode(), not of a word's merging
  auto ids = (*encoder)->encode_word(text);
  fuzz::require(ids.has_value() && **ids == reference(ranks, text));
  return 0;
}
