// Encoders of ranked tokens, special-token rules, batch encoding and ranks files.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bpe/encoder/batch_encoding.hpp"
#include "bpe/encoder/encoder.hpp"
#include "bpe/encoder/special_rules.hpp"
#include "bpe/unit_kinds.hpp"
#include "formats/ranks_file.hpp"
#include "../fuzz/ranked_reference.hpp"

namespace vellum {
namespace {

using ByteEncoder = Encoder<ByteUnit>;

// Every byte, then `extra` tokens with ids from 256 upward, then the special tokens.
IdTokens<std::uint8_t> ranked(const std::vector<std::string>& extra, const std::vector<std::string>& specials = {}) {
  IdTokens<std::uint8_t> vocabulary;
  Idx id = 0;
  // Each single byte gets the id equal to its value, so tests can write byte tokens as character
  // literals such as 'b'.
  for (int byte = 0; byte < 256; ++byte) vocabulary.emplace_back(id++, make_token(Units<std::uint8_t>{static_cast<std::uint8_t>(byte)}));
  // Extra and special tokens share one running id, so specials follow all extra tokens; e.g.
  // ranked({}, {"<s>", "<s>x", "<e>"}) gives them ids 256, 257 and 258.
  for (const auto* list : {&extra, &specials}) {
    for (const std::string& token : *list) vocabulary.emplace_back(id++, make_token(Units<std::uint8_t>(token.begin(), token.end())));
  }
  return vocabulary;
}

// The default pattern "(?s).+" lets the dot match newlines too, so the whole text is one piece and
// the tests see the merge rule without cuts from the pre-tokenizer.
std::shared_ptr<const ByteEncoder> ranked_encoder(const IdTokens<std::uint8_t>& vocabulary,
                                                   std::vector<std::string> specials = {},
                                                   std::string pattern = "(?s).+") {
  EncoderOptions options;
  options.pat_str = std::move(pattern);
  auto encoder = ByteEncoder::from_ranks(vocabulary, std::move(specials), options);
  EXPECT_TRUE(encoder.has_value());
  return *encoder;
}

// Tokens listed earlier get lower ids and so lower ranks. After the first "ab" is joined, the pair
// ab|a forms "aba" (256), which outranks the remaining a|b (257), so the result is [aba][b].
TEST(RankedEncodingTest, JoinsOnePairAtATimeSoALowerRankBesideAJoinWinsFirst) {
  // "abab": joining the first "ab" (rank 257) makes the pair ab|a, whose token "aba" has the
  // lower rank 256, so it is joined before the second "ab"; joining both occurrences of "ab" at
  // once would give ab|ab.
  const auto encoder = ranked_encoder(ranked({"aba", "ab"}));
  EXPECT_EQ(*encoder->encode("abab"), (TokenIds{256, 'b'}));
}

TEST(RankedEncodingTest, APieceThatIsATokenIsThatTokenEvenWithoutMerges) {
  // "xyz" cannot be reached by joining two tokens ("xy" and "yz" are no tokens).
  const auto encoder = ranked_encoder(ranked({"xyz", "xx"}));
  EXPECT_EQ(*encoder->encode("xyz"), (TokenIds{256}));
  // "xyzz" is not a token as a whole, and none of its neighbouring pairs xy, yz or zz is a token,
  // so nothing joins and the piece stays four bytes.
  EXPECT_EQ(*encoder->encode("xyzz"), (TokenIds{'x', 'y', 'z', 'z'}));
}

TEST(RankedEncodingTest, AgreesWithTheReferenceRuleOnShortAndLongPieces) {
  // Ranks in random order over a four-letter alphabet, so that many ranks are not monotone.
  std::mt19937 random(7);
  std::vector<std::string> extra;
  std::map<std::string, Idx> ranks;
  // The reference ranks start with every single byte at its own value, matching the ids that
  // ranked() gives to bytes.
  for (int byte = 0; byte < 256; ++byte) ranks.emplace(std::string(1, static_cast<char>(byte)), byte);
  while (extra.size() < 120) {
    std::string token;
    for (int length = 2 + static_cast<int>(random() % 4); length > 0; --length) token += "abcd"[random() % 4];
    // On a repeated token emplace fails and the token is skipped, so the rank 256 + extra.size()
    // always equals the id ranked() will give that token.
    if (ranks.emplace(token, static_cast<Idx>(256 + extra.size())).second) extra.push_back(token);
  }
  const auto encoder = ranked_encoder(ranked(extra));
  for (int trial = 0; trial < 300; ++trial) {
    std::string piece;
    // Pieces are 1 to 150 letters long, so both short pieces and long runs of joins are compared.
    for (int length = 1 + static_cast<int>(random() % 150); length > 0; --length) piece += "abcd"[random() % 4];
    EXPECT_EQ(*encoder->encode(piece), reference::ranked_encoding(ranks, piece)) << piece;
  }
}

TEST(RankedEncodingTest, MergesListEveryTwoTokenSplitByTheJoinedTokensRank) {
  const auto encoder = ranked_encoder(ranked({"ab", "bc", "abc"}));
  std::vector<std::tuple<Idx, Idx, Idx>> merges;
  for (const MergeIds& merge : encoder->merges()) merges.emplace_back(merge.target, merge.left, merge.right);
  // "abc" (258) appears once for each split into two tokens, a|bc and ab|c, with the split after
  // one byte listed before the split after two.
  EXPECT_EQ(merges, (std::vector<std::tuple<Idx, Idx, Idx>>{
                        {256, 'a', 'b'}, {257, 'b', 'c'}, {258, 'a', 257}, {258, 256, 'c'}}));
}

TEST(SpecialRulesTest, SplitsOutTheAllowedTokensLongestFirstAndFindsTheDisallowed) {
  const std::vector<std::string> specials = {"<s>", "<s>x", "<e>"};
  const auto vocabulary = ranked({}, specials);
  const auto encoder = ranked_encoder(vocabulary, specials, R"(\S+|\s+)");
  // Both "<s>" and "<s>x" are allowed and split out of the text, while "<e>" is reported as
  // disallowed.
  const SpecialRules rules = SpecialRules::create(encoder->pre_tokenizer(), {"<s>", "<s>x"}, {"<e>"});
  // At offset 1 "<s>x" (257) is taken over the shorter "<s>", and then the final "<s>" (256)
  // follows, while "a" stays a byte.
  EXPECT_EQ(*encoder->encode("a<s>x<s>", rules.pieces()), (TokenIds{'a', 257, 256}));
  const std::vector<std::string_view> texts = {"fine <s>", "n\u00f6t \u65e5<e> here"};
  const auto found = rules.first_disallowed(texts);
  ASSERT_TRUE(found.has_value() && found->has_value());
  // The disallowed token lies in the second text, index 1.
  EXPECT_EQ((*found)->text, 1u);
  EXPECT_EQ((*found)->offset, 8u);     // "n", two bytes of o-umlaut, "t ", three of the CJK character
  EXPECT_EQ((*found)->character, 5u);  // five characters before it
  EXPECT_EQ((*found)->token, "<e>");
  // With no allowed and no disallowed tokens, special tokens are ordinary text.
  const SpecialRules ordinary = SpecialRules::create(encoder->pre_tokenizer(), {}, {});
  EXPECT_FALSE(ordinary.first_disallowed(texts)->has_value());
  // "<e>" is one piece under \S+, and with no merges it encodes as its three byte ids; the special
  // id 258 is not used.
  EXPECT_EQ(*encoder->encode("<e>", ordinary.pieces()), (TokenIds{'<', 'e', '>'}));
}

TEST(BatchEncodingTest, EachTextEncodesAsAloneForAnyNumberOfThreads) {
  const auto encoder = ranked_encoder(ranked({"ab", "abc", "  "}), {}, R"(\S+|\s+)");
  std::vector<std::string> owned;
  std::mt19937 random(3);
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    // Two of the six characters are spaces, so runs of two spaces meet the "  " token, and a
    // length of 0 gives empty texts.
    for (int length = static_cast<int>(random() % 60); length > 0; --length) text += "abc  x"[random() % 6];
    owned.push_back(text);
  }
  const std::vector<std::string_view> texts(owned.begin(), owned.end());
  for (const std::size_t threads : {1u, 2u, 7u}) {
    const auto batch = encode_batch(*encoder, texts, encoder->pre_tokenizer(), threads);
    ASSERT_TRUE(batch.has_value());
    // Offsets hold one start per text plus a final end, so text i's ids are ids[offsets[i]] up to
    // ids[offsets[i + 1]].
    ASSERT_EQ(batch->offsets.size(), texts.size() + 1);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const TokenIds alone = *encoder->encode(texts[i]);
      const TokenIds got(batch->ids.begin() + batch->offsets[i], batch->ids.begin() + batch->offsets[i + 1]);
      ASSERT_EQ(got, alone) << i;
    }
  }
}

std::string temp_path(const std::string& name) { return ::testing::TempDir() + name; }

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before it is read.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(RanksFileTest, WritesAndReadsBackEveryToken) {
  // The tokens include a NUL byte and a 0xFF byte, which must survive the base64 round trip; the
  // length argument keeps the embedded NUL.
  const auto vocabulary = ranked({"ab", std::string("\0\xff", 2), "long token of many bytes"});
  const std::string path = temp_path("round.tiktoken");
  ASSERT_TRUE(write_ranks_file(path, vocabulary).has_value());
  const auto read = read_ranks_file(path);
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->size(), vocabulary.size());
  for (std::size_t i = 0; i < read->size(); ++i) {
    EXPECT_EQ((*read)[i].first, vocabulary[i].first);
    // The token contents are compared, not the pointers.
    EXPECT_EQ(*(*read)[i].second, *vocabulary[i].second);
  }
}

TEST(RanksFileTest, ReadsBlankLinesAndRefusesBadLinesAndRepeatedTokens) {
  const std::string path = temp_path("ranks.tiktoken");
  // The empty middle line is skipped, so only two entries come back, with ranks 0 and 1.
  write_text(path, "YQ== 0\n\nYg== 1\n");
  const auto read = read_ranks_file(path);
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].first, 0u);
  EXPECT_EQ((*read)[1].first, 1u);
  for (const auto& [content, message] : std::vector<std::pair<std::string, std::string>>{
           {"YQ== 0\nYg==\n", "line 2 of the ranks file is not a base64 token and a rank"},
           {"YQ== 0 1\n", "line 1 of the ranks file is not a base64 token and a rank"},
           {"Y*== 0\n", "line 1 of the ranks file is not a base64 token and a rank"},
           {"YQ== -1\n", "line 1 of the ranks file is not a base64 token and a rank"},
           {"YQ== 0\nYg== 0\n", "rank 0 is given to two tokens"},
           // "a" again, written otherwise ("Yf==": bits left over in the last character)
           {"YQ== 0\nYg== 1\nYf== 2\n", "line 3 of the ranks file gives the token of line 1 again"}}) {
    // Each case overwrites the same file, so one path serves every case.
    write_text(path, content);
    const auto refused = read_ranks_file(path);
    ASSERT_FALSE(refused.has_value()) << content;
    EXPECT_EQ(refused.error().kind(), ErrorKind::Format);
    EXPECT_EQ(refused.error().message(), message);
  }
}

}  // namespace
}  // namespace vellum
