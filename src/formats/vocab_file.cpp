/*
 * Writes vocabularies as a JSON object from token text to id, and reads them back. vocab_file_text
 * turns each token into its text and merges entries whose texts are equal, keeping the first
 * position and the last id. It lays the members out one per line, and write_vocab_file hands that
 * text to a BufferedWriter. Reading loads the whole file, collects the object's members through
 * read_integer_object, can refuse repeated tokens and ids, and then parses each key into units.
 */
#include "formats/vocab_file.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include "util/file.hpp"
#include "util/hash.hpp"
#include "util/json_text.hpp"

namespace vellum {

template <class Unit>
std::string vocab_file_text(FileFormat format, std::span<const std::pair<Idx, Token<Unit>>> entries) {
  std::vector<std::pair<std::string, Idx>> members;
  boost::unordered_flat_map<std::string, std::size_t, TextHash, TextEqual> positions;
  for (const auto& [id, token] : entries) {
    std::string text = token_text<Unit>(format, *token);
    // Two entries with equal text, say ids 4 then 9, give one member holding 9 at the place of the
    // first, so each key appears once in the object.
    const auto [position, inserted] = positions.try_emplace(text, members.size());
    if (inserted) {
      members.emplace_back(std::move(text), id);
    } else {
      members[position->second].second = id;
    }
  }
  std::string document;
  document.reserve(128);
  document += '{';
  for (std::size_t i = 0; i < members.size(); ++i) {
    document += i == 0 ? "\n  " : ",\n  ";
    append_json_string(document, members[i].first);
    document += ": ";
    document += std::to_string(members[i].second);
  }
  // An empty vocabulary is written as "{}"; otherwise each member is on its own line, indented by
  // two spaces.
  document += members.empty() ? "}" : "\n}";
  return document;
}

template <class Unit>
Result<void> write_vocab_file(const std::string& path, FileFormat format,
                              std::span<const std::pair<Idx, Token<Unit>>> entries) {
  auto writer = BufferedWriter::create(path);
  if (!writer) return std::unexpected(std::move(writer.error()));
  if (auto status = writer->write(vocab_file_text<Unit>(format, entries)); !status) return status;
  return writer->finish();
}

namespace {

// The tokens of a vocabulary file's content.
template <class Unit>
Result<IdTokens<Unit>> parse_vocab_text(std::string_view content, FileFormat format, RepeatedIds repeated) {
  // Each distinct key with its last id and the offset where it first stands.
  struct Member {
    std::string key;
    Idx id;
    // Kept so that later errors about this token can point at its first key.
    std::size_t key_offset;
  };
  std::vector<Member> members;
  boost::unordered_flat_map<std::string, std::size_t, TextHash, TextEqual> positions;
  auto status = read_integer_object(content, [&](std::string_view key, std::int64_t id, std::size_t key_offset,
                                                 std::size_t value_offset) -> Result<void> {
    // Ids must fit in 32 unsigned bits; a negative or larger id fails at the offset of its value.
    if (id < 0 || id > 0xFFFFFFFF) {
      return std::unexpected(json_error_at("id " + std::to_string(id) +
                                               " is outside the unsigned 32-bit range",
                                           content, value_offset));
    }
    const auto [position, inserted] = positions.try_emplace(std::string(key), members.size());
    if (inserted) {
      members.push_back(Member{std::string(key), static_cast<Idx>(id), key_offset});
    } else if (repeated == RepeatedIds::Refused && members[position->second].id != static_cast<Idx>(id)) {
      // The token's first id would be left without a token.
      return std::unexpected(json_error_at("the token is given a second id, " + std::to_string(id), content,
                                           key_offset));
    } else {
      // Unless repeats are Refused, the last id given to a key wins; under Refused, this branch is
      // reached only when the same id is repeated.
      members[position->second].id = static_cast<Idx>(id);
    }
    return ok();
  });
  if (!status) return std::unexpected(std::move(status.error()));

  // Distinct keys must hold distinct ids. Members are visited in the order they first appeared, so
  // the error points at the later of the two keys.
  if (repeated == RepeatedIds::Refused) {
    boost::unordered_flat_map<Idx, std::size_t> seen;
    for (const Member& member : members) {
      if (!seen.try_emplace(member.id, member.key_offset).second) {
        return std::unexpected(json_error_at("id " + std::to_string(member.id) + " is given to two tokens", content,
                                             member.key_offset));
      }
    }
  }

  IdTokens<Unit> entries;
  entries.reserve(members.size());
  for (const Member& member : members) {
    // Token texts are parsed only after the whole object is read, so JSON errors and repeat errors
    // come first; a bad key is located by its line and column.
    auto units = parse_token_text<Unit>(format, member.key);
    if (!units) return std::unexpected(units.error().located(line_and_column(content, member.key_offset)));
    entries.emplace_back(member.id, make_token<Unit>(*std::move(units)));
  }
  return sorted_by_id(std::move(entries));
}

}  // namespace

template <class Unit>
Result<IdTokens<Unit>> read_vocab_file(const std::string& path, FileFormat format, RepeatedIds repeated) {
  std::string content;
  if (auto status = read_whole_file(path, content); !status) return std::unexpected(std::move(status.error()));
  return in_file(parse_vocab_text<Unit>(content, format, repeated), path);
}

// Only the byte and Character instantiations exist, since these templates are defined in this
// file.
template std::string vocab_file_text(FileFormat, std::span<const std::pair<Idx, Token<std::uint8_t>>>);
template std::string vocab_file_text(FileFormat, std::span<const std::pair<Idx, Token<Character>>>);
template Result<void> write_vocab_file(const std::string&, FileFormat,
                                       std::span<const std::pair<Idx, Token<std::uint8_t>>>);
template Result<void> write_vocab_file(const std::string&, FileFormat,
                                       std::span<const std::pair<Idx, Token<Character>>>);
template Result<IdTokens<std::uint8_t>> read_vocab_file(const std::string&, FileFormat, RepeatedIds);
template Result<IdTokens<Character>> read_vocab_file(const std::string&, FileFormat, RepeatedIds);

}  // namespace vellum
