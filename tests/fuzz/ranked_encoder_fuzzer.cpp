// Encoders of ranked tokens against the reference rule (ranked_reference.hpp). Input: the tokens beyond the 256 bytes (in rank order, separated by NUL
// bytes, repeats skipped), then after the last NUL byte the text, merged as one word.
#include <map>
#include <string>
#include <vector>

#include "bpe/encoder/encoder.hpp"
#include "bpe/unit_kinds.hpp"
#include "memory_file.hpp"
#include "ranked_reference.hpp"

using namespace vellum;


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
  fuzz::require(ids.has_value() && **ids == reference::ranked_encoding(ranks, text));
  return 0;
}
