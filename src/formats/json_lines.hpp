// JSON lines files of documents: one JSON object per line, the document its text field's string.
//
// A line that is blank (ASCII white space only) holds no document. A line that parses as strict
// JSON gives its document when it is an object whose text field (the last one, when the key comes
// more than once) is a string; any other value makes it a line without a document. A line that
// does not parse as strict JSON is handed back whole, for a more lenient reading (non-finite
// numbers, integers beyond 64 bits) or a message: it ends its run.
//
// The file is read a run of whole lines at a time from a line's start, in bounded memory (a single
// line is always read whole). The result never depends on the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/text_documents.hpp"
#include "util/error.hpp"

namespace vellum {

struct JsonLineDocuments {
  // Document k is texts[places[k].text].substr(places[k].begin, places[k].size); `text_bytes`
  // sums their sizes.
  struct Place {
    std::size_t text;
    std::size_t begin;
    std::size_t size;
  };
  std::vector<std::string> texts;
  std::vector<Place> places;
  std::size_t text_bytes = 0;
  std::string_view document(std::size_t k) const {
    return std::string_view(texts[places[k].text]).substr(places[k].begin, places[k].size);
  }
  // Per document, the offset in the file where reading resumes after its line (signed, as the
  // offsets of encoded documents are).
  std::vector<std::int64_t> afters;
  // The 1-based numbers of the lines that hold no document although they are not blank.
  std::vector<std::uint64_t> missing;
  // A line that did not parse as strict JSON (its number and bytes, without the line break),
  // which ends the run.
  std::optional<std::pair<std::uint64_t, std::string>> unparsed;
  // Where the next run starts and the number of the line found there.
  std::uint64_t next = 0;
  std::uint64_t next_line = 0;
};

// The documents of the JSON lines file `path` from `offset`, the start of line `line`, until the
// lines read reach `min_bytes`, a line does not parse, or the file ends; read `block_bytes` (at
// least 1) at a time, the lines parsed on up to `threads` threads. Io for the file.
[[nodiscard]] Result<JsonLineDocuments> read_json_lines(const std::string& path, std::uint64_t offset,
                                                        std::uint64_t line, std::size_t min_bytes,
                                                        std::string_view text_field, std::size_t threads = 1,
                                                        std::size_t block_bytes = kTextBlockBytes);

}  // namespace vellum
