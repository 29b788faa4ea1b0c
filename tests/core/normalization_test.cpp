#include "pretokenizer/normalization.hpp"

#include <gtest/gtest.h>

#include <string>

#include "util/utf8.hpp"

namespace vellum {
namespace {

// The quick check may only say "unchanged" of text that normalization leaves as it is. A text
// whose characters all pass it is unchanged when each character alone is: the characters that
// compose with or reorder around their neighbours never pass.
TEST(NormalizationTest, EveryCharacterThatPassesTheQuickCheckIsUnchangedAlone) {
  for (const NormalForm form : {NormalForm::Nfc, NormalForm::Nfkc}) {
    int passed = 0;
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      std::string text;
      append_utf8(text, c);
      if (may_change(form, text)) continue;
      ++passed;
      ASSERT_EQ(normalized(form, text), text) << "U+" << std::hex << static_cast<unsigned>(c);
    }
    // Nearly every character passes: the check keeps real text from being copied.
    EXPECT_GT(passed, 1'000'000);
  }
}

TEST(NormalizationTest, ComposesReordersAndMapsCompatibilityForms) {
  EXPECT_EQ(normalized(NormalForm::Nfc, "e\u0301 \u212B a\u0307\u0323"), "\u00E9 \u00C5 \u1EA1\u0307");
  EXPECT_EQ(normalized(NormalForm::Nfc, "\u1100\u1161\u11A8"), "\uAC01");
  EXPECT_EQ(normalized(NormalForm::Nfc, "\uFB01\u2460"), "\uFB01\u2460");
  EXPECT_EQ(normalized(NormalForm::Nfkc, "\uFB01\u2460\uFF13"), "fi13");
  EXPECT_TRUE(may_change(NormalForm::Nfc, "e\u0301"));
  EXPECT_FALSE(may_change(NormalForm::Nfc, "\u00E9t\u00E9 \u6F22\u5B57 \uAC01 \uFB01"));
  EXPECT_TRUE(may_change(NormalForm::Nfkc, "\uFB01"));
  EXPECT_FALSE(may_change(NormalForm::None, "e\u0301"));
  EXPECT_EQ(normal_form_named("NFKC"), NormalForm::Nfkc);
  EXPECT_EQ(normal_form_named("nfc"), std::nullopt);
}

}  // namespace
}  // namespace vellum
