#include "pretokenizer/normalization.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "util/invariant.hpp"
#include "util/utf8.hpp"

namespace vellum {
namespace {

constexpr utf8proc_uint16_t kNone = UINT16_MAX;
// utf8proc numbers the characters that can be the second of a canonical composition from here on.
constexpr utf8proc_uint16_t kFirstSecondIndex = 0x8000;

// The characters with a canonical decomposition that `form` composes back into themselves (é,
// most precomposed letters), as opposed to singletons (U+212B ANGSTROM SIGN -> U+00C5),
// characters excluded from composition, decompositions that start with a non-starter and, for
// NFKC, those with a part that has a compatibility form (U+1E9B). Made once per form, on first
// use, by normalizing each such character alone (a few thousand of them).
std::vector<char32_t> self_composing(NormalForm form) {
  std::vector<char32_t> found;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const utf8proc_property_t& property = *utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
    if (property.decomp_seqindex == kNone || property.decomp_type != 0) continue;
    std::string text;
    append_utf8(text, c);
    if (normalized(form, text) == text) found.push_back(c);
  }
  return found;
}

bool composes_back(NormalForm form, char32_t c) {
  static const std::vector<char32_t> nfc = self_composing(NormalForm::Nfc);
  static const std::vector<char32_t> nfkc = self_composing(NormalForm::Nfkc);
  const std::vector<char32_t>& characters = form == NormalForm::Nfc ? nfc : nfkc;
  return std::binary_search(characters.begin(), characters.end(), c);
}

// Whether the character `c` is left as it is by `form` whatever stands around it.
bool stable(NormalForm form, char32_t c) {
  if (c < 0x80) return true;
  // Hangul vowels and trailing consonants join the syllable before them algorithmically.
  if (c >= 0x1160 && c <= 0x11FF) return false;
  const auto code = static_cast<utf8proc_int32_t>(c);
  const utf8proc_property_t& property = *utf8proc_get_property(code);
  if (property.combining_class != 0) return false;
  if (property.comb_index != kNone && property.comb_index >= kFirstSecondIndex) return false;
  if (property.decomp_seqindex == kNone) return true;
  if (property.decomp_type != 0) return form == NormalForm::Nfc;  // a compatibility decomposition
  return composes_back(form, c);
}

}  // namespace

std::optional<NormalForm> normal_form_named(std::string_view name) {
  if (name == "NFC") return NormalForm::Nfc;
  if (name == "NFKC") return NormalForm::Nfkc;
  return std::nullopt;
}

bool may_change(NormalForm form, std::string_view text) {
  if (form == NormalForm::None) return false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (!stable(form, decode_utf8_at(text, pos))) return true;
  }
  return false;
}

std::string normalized(NormalForm form, std::string_view text) {
  if (form == NormalForm::None) return std::string(text);
  auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
  if (form == NormalForm::Nfkc) options = static_cast<utf8proc_option_t>(options | UTF8PROC_COMPAT);
  utf8proc_uint8_t* out = nullptr;
  const utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                               static_cast<utf8proc_ssize_t>(text.size()), &out, options);
  const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
  if (length == UTF8PROC_ERROR_NOMEM) throw std::bad_alloc();
  // The text is valid UTF-8 and no option rejects characters: no other failure can happen.
  check_invariant(length >= 0, "utf8proc refused valid UTF-8 text");
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
}

}  // namespace vellum
