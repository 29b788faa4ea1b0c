/*
 * Reads byte ranges of files, turns them into text and counts their words or Unicode bigrams on
 * several workers. segments_of cuts a file at boundaries found around the pre-tokenizer's
 * end-of-text token, and the count functions hand each segment to parallel_fold, which gives each
 * worker a partial result and merges partials with the given combine function. For words, a worker
 * reads each segment into its reused `text`, tallies views into that text, then absorbs them into
 * its owned tally before the next segment overwrites the buffer. Bigram counting reads a fresh
 * string per segment instead.
 */
#include "pretokenizer/segment_counting.hpp"

#include "pretokenizer/bigram_counter.hpp"
#include "util/events.hpp"
#include "util/file.hpp"
#include "util/utf8.hpp"

namespace vellum {
namespace {

constexpr std::string_view kTarget = "vellum::pretokenizer";

// One worker's words of a file, and what it reuses from one segment to the next: the segment's
// text and tally keep their capacity, so that after the first segment a segment costs no
// allocation, page fault or growth of a table. get_words_from_file, one thread, best of 5:
// 32 MB of English prose 133-138 -> 146-147 MB/s, 28 MB of code 152-153 -> 156-158 MB/s; on
// the 1 GB concatenation of all corpora no change beyond noise.
struct FileWords {
  OwnedWordTally words;
  std::string text;
  WordViewTally segment_words;
};

// Reads the segment's bytes; the file's size is checked first, so that a segment reaching past
// the end fails without allocating its length.
Result<void> read_segment(const std::string& path, Segment segment, std::string& bytes) {
  auto file = ReadFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto size = file->size();
  if (!size) return std::unexpected(std::move(size.error()));
  // Comparing the length with size minus offset cannot wrap around as offset plus length could:
  // size 100, offset 90, length 20 gives 20 > 10 and fails.
  if (segment.offset > *size || segment.length > *size - segment.offset) {
    return std::unexpected(Error::io("failed to fill whole buffer").in_file(path));
  }
  return file->read_exact_at(segment.offset, segment.length, bytes);
}

}  // namespace

Result<std::string> read_segment_text(const std::string& path, Segment segment) {
  std::string bytes;
  if (auto status = read_segment(path, segment, bytes); !status) return std::unexpected(std::move(status.error()));
  // Decoding gives for_each_word the valid UTF-8 it requires, so stray bytes in a file do not end
  // the count.
  return decode_utf8_lossy(std::move(bytes));
}

Result<void> count_segment(const PreTokenizer& pre_tokenizer, const std::string& path,
                           Segment segment, std::string& text, WordViewTally& counts) {
  const events::Span span(kTarget, events::Level::Trace, "get_words_from_segment",
                          {{"offset", segment.offset}, {"len", segment.length}});
  events::increment_counter("get_words_from_segment.calls", 1);

  // `text` serves first as the read buffer and then holds the decoded text, so one string is
  // reused for both.
  if (auto read = read_segment(path, segment, text); !read) return read;
  text = decode_utf8_lossy(std::move(text));
  // The counted words view `text`, so `counts` stays valid only until `text` is next overwritten.
  auto status = pre_tokenizer.for_each_word(
      text, [&counts](std::string_view word) { return count_word(counts, word); });
  if (!status) return status;

  // Reached only when reading and splitting succeeded; `counts.size()` is the number of distinct
  // words in `counts`, including any left there by the caller.
  events::increment_counter("get_words_from_segment.len", segment.length);
  events::record_histogram("get_words_from_segment.words_count", static_cast<double>(counts.size()));
  events::event(kTarget, events::Level::Trace, "result", {{"words_len", counts.size()}});
  return ok();
}

namespace {

Result<std::vector<FileSegment>> segments_of(const std::string& path, ChunkRequest request, BoundaryMode mode,
                                             std::string_view eot_token) {
  auto boundaries = find_boundaries(path, request, mode, eot_token);
  if (!boundaries) return std::unexpected(std::move(boundaries.error()));
  std::vector<FileSegment> named;
  for (const Segment segment : segments(*boundaries)) named.push_back(FileSegment{path, segment});
  return named;
}

}  // namespace

Result<OwnedWordTally> count_segments_words(const PreTokenizer& pre_tokenizer, std::span<const FileSegment> segments,
                                            const std::stop_token& stop) {
  auto counted = parallel_fold<FileWords>(
      segments.size(),
      [&](std::size_t index, FileWords& partial) -> Result<void> {
        // Without this clear, the tally would still hold views into the previous segment's text,
        // which the read below overwrites.
        partial.segment_words.clear();
        const FileSegment& named = segments[index];
        auto status = count_segment(pre_tokenizer, named.path, named.segment, partial.text, partial.segment_words);
        if (!status) return status;
        // Must come before the next segment reuses `partial.text`, which the view tally points
        // into.
        return partial.words.absorb(partial.segment_words);
      },
      [](FileWords& into, FileWords&& from) { return OwnedWordTally::combine(into.words, std::move(from.words)); },
      stop);
  if (!counted) return std::unexpected(std::move(counted.error()));
  return std::move(counted->words);
}

Result<BigramMap> count_segments_bigrams(const PreTokenizer& pre_tokenizer, std::span<const FileSegment> segments,
                                         const std::stop_token& stop) {
  return parallel_fold<BigramMap>(
      segments.size(),
      [&](std::size_t index, BigramMap& bigrams) -> Result<void> {
        // Each segment gets a string of its own here; nothing is reused between segments.
        auto text = read_segment_text(segments[index].path, segments[index].segment);
        if (!text) return std::unexpected(std::move(text.error()));
        return count_text_bigrams(pre_tokenizer, *text, bigrams);
      },
      combine_bigram_maps, stop);
}

Result<OwnedWordTally> count_file_words(const PreTokenizer& pre_tokenizer, const std::string& path,
                                        ChunkRequest request, BoundaryMode mode, const std::stop_token& stop) {
  // Boundaries are searched around the same end-of-text token that this pre-tokenizer uses.
  auto named = segments_of(path, request, mode, pre_tokenizer.eot_token());
  if (!named) return std::unexpected(std::move(named.error()));
  return count_segments_words(pre_tokenizer, *named, stop);
}

Result<BigramMap> count_file_bigrams(const PreTokenizer& pre_tokenizer, const std::string& path,
                                     ChunkRequest request, BoundaryMode mode, const std::stop_token& stop) {
  auto named = segments_of(path, request, mode, pre_tokenizer.eot_token());
  if (!named) return std::unexpected(std::move(named.error()));
  return count_segments_bigrams(pre_tokenizer, *named, stop);
}

}  // namespace vellum
