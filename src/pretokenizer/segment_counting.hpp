// Counting the words and bigrams of file segments: one segment at a time, or a whole file (or
// segments a caller names) cut into segments that the worker pool counts in parallel, each
// worker holding one segment's text at a time.
#pragma once

#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "bigram/bigram_counts.hpp"
#include "pretokenizer/chunking.hpp"
#include "pretokenizer/pre_tokenizer.hpp"
#include "pretokenizer/word_tally.hpp"
#include "util/error.hpp"
#include "util/parallel.hpp"

namespace vellum {

// Exactly the segment's bytes (a short file is the Io error "failed to fill whole buffer"),
// decoded leniently (invalid UTF-8 becomes U+FFFD).
[[nodiscard]] Result<std::string> read_segment_text(const std::string& path, Segment segment);

// A segment of a named file, as a caller found it earlier (find_boundaries).
struct FileSegment {
  std::string path;
  Segment segment;
};

// Reads exactly the segment's bytes (a short file is the Io error "failed to fill whole
// buffer"), decodes them leniently (invalid UTF-8 becomes U+FFFD) into `text`, and counts the
// words into `counts`, whose keys view `text`. Emits the segment's events and metrics.
[[nodiscard]] Result<void> count_segment(const PreTokenizer& pre_tokenizer, const std::string& path,
                                         Segment segment, std::string& text, WordViewTally& counts);

// The summed words of all segments of the file. Segments are counted in parallel, each with its
// own file handle; the first failure (or a stop) stops the rest and is returned.
[[nodiscard]] Result<OwnedWordTally> count_file_words(const PreTokenizer& pre_tokenizer,
                                               const std::string& path, ChunkRequest request,
                                               BoundaryMode mode, const std::stop_token& stop = {});

// The summed words of the given segments, counted in parallel as count_file_words counts the
// segments of one file.
[[nodiscard]] Result<OwnedWordTally> count_segments_words(const PreTokenizer& pre_tokenizer,
                                                         std::span<const FileSegment> segments,
                                                         const std::stop_token& stop = {});

// The summed bigrams of the given segments, counted in parallel as count_file_bigrams counts the
// segments of one file.
[[nodiscard]] Result<BigramMap> count_segments_bigrams(const PreTokenizer& pre_tokenizer,
                                                       std::span<const FileSegment> segments,
                                                       const std::stop_token& stop = {});

// The summed bigrams of all segments of the file, counted between special tokens as
// BigramCounter counts a text.
[[nodiscard]] Result<BigramMap> count_file_bigrams(const PreTokenizer& pre_tokenizer, const std::string& path,
                                                   ChunkRequest request, BoundaryMode mode,
                                                   const std::stop_token& stop = {});

}  // namespace vellum
