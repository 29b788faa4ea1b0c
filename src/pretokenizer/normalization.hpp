// Unicode normalization of text before it is split into words (NFC or NFKC), as some
// tokenizers apply it. Text that a form leaves unchanged (all ASCII text, and nearly all real
// text in either form) is recognised by a quick check of each character and never copied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellum {

enum class NormalForm : std::uint8_t { None, Nfc, Nfkc };

// The form named "NFC" or "NFKC"; nullopt for any other name.
std::optional<NormalForm> normal_form_named(std::string_view name);

// Whether `text` (valid UTF-8) may change under `form`: false means it certainly does not.
bool may_change(NormalForm form, std::string_view text);

// `text` (valid UTF-8) in `form`.
std::string normalized(NormalForm form, std::string_view text);

}  // namespace vellum
