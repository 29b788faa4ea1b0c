// Counting file segments from their bytes into a word-counter file: the cluster layer's workers
// count the segments they are given on all cores without reading them in Python, and hand the
// counts over as the partial files that PreTokenizer.load_word_counter reads.
#include <string>
#include <vector>

#include "bigram/bigram_counts.hpp"
#include "pretokenizer/segment_counting.hpp"
#include "pretokenizer/word_counter_file.hpp"
#include "py/encoder_object.hpp"
#include "py/engine/engine_types.hpp"
#include "py/method.hpp"

namespace vellum::py {
namespace {

// A sequence of (path, offset, length) tuples.
struct SegmentList {
  // Segments in the order the sequence gave them; conversion appends, so a failed conversion
  // leaves the earlier ones and a partly filled last one.
  std::vector<FileSegment> items;
};

// Any sequence but str is accepted. Each item must be a 3-tuple of a path, then offset and length
// as unsigned 64-bit ints, and any other item raises.
bool convert_arg(PyObject* value, const char* name, SegmentList& out) {
  if (PyUnicode_Check(value) || !PySequence_Check(value)) return raise_cannot_convert(value, name, "Sequence");
  const Ref iterator = Ref::steal(PyObject_GetIter(value));
  if (!iterator) return false;
  // PyIter_Next returns null both at the end and on an error; the final PyErr_Occurred tells the
  // two apart.
  while (const Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
    if (!PyTuple_Check(item.get()) || PyTuple_Size(item.get()) != 3) {
      return raise_cannot_convert(item.get(), name, "tuple[path, int, int]");
    }
    FileSegment& segment = out.items.emplace_back();
    // The segment is emplaced before its parts convert, so on false the caller must discard `out`.
    if (!convert_path(PyTuple_GetItem(item.get(), 0), name, segment.path) ||
        !convert_u64(PyTuple_GetItem(item.get(), 1), name, segment.segment.offset) ||
        !convert_u64(PyTuple_GetItem(item.get(), 2), name, segment.segment.length)) {
      return false;
    }
  }
  return !PyErr_Occurred();
}

// The options mirror PreTokenizerOptions field for field and are copied into it unchanged.
struct CountArgs {
  SegmentList segments;
  Path path;
  bool bigrams;
  std::vector<std::string> special_tokens;
  std::optional<std::string> eot_token;
  std::optional<std::string> pat_str;
  std::optional<std::vector<std::string>> unicode_bigrams;
  std::string unicode_bigram_mixed_boundary;
};

// The counts of the segments as a word map: words, or bigrams written as their two characters.
Result<WordMap> segment_counts(const CountArgs& args, const std::stop_token& stop) {
  // A pre-tokenizer is built for each call; options that PreTokenizer::create rejects return its
  // error before any segment is read.
  PreTokenizerOptions options;
  options.special_tokens = args.special_tokens;
  options.eot_token = args.eot_token;
  options.pat_str = args.pat_str;
  options.unicode_bigrams = args.unicode_bigrams;
  options.unicode_bigram_mixed_boundary = args.unicode_bigram_mixed_boundary;
  auto pre_tokenizer = PreTokenizer::create(options);
  if (!pre_tokenizer) return std::unexpected(std::move(pre_tokenizer.error()));
  WordMap counts;
  // Each bigram key becomes its two-character text, so both modes produce one WordMap and one file
  // format; the reserve sizes the map to the bigram count up front.
  if (args.bigrams) {
    auto bigrams = count_segments_bigrams(*pre_tokenizer, args.segments.items, stop);
    if (!bigrams) return std::unexpected(std::move(bigrams.error()));
    counts.reserve(bigrams->size());
    for (const auto& [key, count] : *bigrams) counts.emplace(bigram_text(key), count);
    return counts;
  }
  auto words = count_segments_words(*pre_tokenizer, args.segments.items, stop);
  if (!words) return std::unexpected(std::move(words.error()));
  // absorb_words fills the empty map from the word counts and can fail; its error passes through
  // like the others.
  if (auto status = absorb_words(counts, *words); !status) return std::unexpected(std::move(status.error()));
  return counts;
}

// Counting and saving both run under run_interruptible, and the save is reached only when counting
// succeeded, so a failed or stopped count writes nothing; success returns None.
PyObject* count_segments(const CountArgs& args) {
  return emit_result(run_interruptible(
                         [&](const std::stop_token& stop) -> Result<void> {
                           auto counts = segment_counts(args, stop);
                           if (!counts) return std::unexpected(std::move(counts.error()));
                           return save_word_counts(args.path.value, *counts);
                         },
                         &kOSErrorsForIo),
                     kOSErrorsForIo, ReturnNone{});
}

constexpr auto kCountSegments = function(
    "count_segments", count_segments, kOSErrorsForIo,
    "Counts the words (or, with `bigrams`, the Unicode bigrams) of the (path, offset, length) segments on all "
    "cores, reading each segment's bytes as get_words_from_file reads them, with a pre-tokenizer of the given "
    "options, and writes the counts to `path` in the word-counter file format.",
    params(arg(&CountArgs::segments, "segments"), arg(&CountArgs::path, "path"),
           kwarg(&CountArgs::bigrams, "bigrams", Default::of(false)),
           kwarg(&CountArgs::special_tokens, "special_tokens"), kwarg(&CountArgs::eot_token, "eot_token", Default::none()),
           kwarg(&CountArgs::pat_str, "pat_str", Default::none()),
           kwarg(&CountArgs::unicode_bigrams, "unicode_bigrams", Default::none()),
           kwarg(&CountArgs::unicode_bigram_mixed_boundary, "unicode_bigram_mixed_boundary", Default::of("keep"))));

constexpr Method kFunctions[] = {bind_function<kCountSegments>()};

}  // namespace

// The module initialiser adds these functions to _engine through this span.
std::span<const Method> counting_functions() { return kFunctions; }

}  // namespace vellum::py
