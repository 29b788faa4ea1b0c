// Engine: an encoder built from token bytes and ids, with merges or ranks, and SpecialRules, the
// special-token choice of an encoding call. Every call makes one core call; long ones run with
// the interpreter lock released and stop on Ctrl-C.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "bpe/encoder/batch_encoding.hpp"
#include "bpe/id_tokens.hpp"
#include "bpe/unit_kinds.hpp"
#include "formats/json_lines.hpp"
#include "formats/text_documents.hpp"
#include "pretokenizer/chunking.hpp"
#include "py/encoder_object.hpp"
#include "py/engine/engine_types.hpp"
#include "py/method.hpp"
#include "py/named_results.hpp"
#include "py/numpy_ids.hpp"

namespace vellum::py {
namespace {

using Call = py::Call<EngineHandle>;

// Derives from EncoderOptions, so the options shared with the encoder constructor bind straight
// into the base. The optional members below override options only when they are passed, and the
// members named by strings are parsed in create.
struct EngineArgs : EncoderOptions {
  std::string_view unit;
  ByteStrings tokens;
  TokenIdsArgument ids;
  std::vector<std::string> special_tokens;
  // Both None and an empty list give build an empty merge list.
  std::optional<MergeItems> merges;
  std::string_view merge_rule;
  std::optional<std::vector<std::string>> isolating_patterns;
  std::optional<std::vector<std::string>> lstrip_tokens;
  std::optional<std::vector<std::string>> rstrip_tokens;
  std::optional<std::vector<std::string>> single_word_tokens;
  std::optional<std::string> normalization;
  std::string_view prefix_scope_name;
};

// Sorts the vocabulary by id, then builds the encoder. Under Ranks with the byte unit, from_ranks
// builds from the ranks and never reads the merges. create lets Ranks through only for bytes
// without merges, so the character instantiation never gets Ranks here. Every other rule goes to
// from_tokens.
template <class Kind>
Result<AnyEncoder> build(const EngineArgs& args, EncoderOptions options) {
  using Unit = typename Kind::Unit;
  IdTokens<Unit> vocabulary = sorted_by_id(vocabulary_of<Unit>(args.tokens.items, args.ids.ids));
  if (options.merge_rule == MergeRule::Ranks) {
    if constexpr (std::is_same_v<Unit, std::uint8_t>) {
      auto encoder = Encoder<Kind>::from_ranks(std::move(vocabulary), args.special_tokens, options);
      if (!encoder) return std::unexpected(std::move(encoder.error()));
      return AnyEncoder(*std::move(encoder));
    }
  }
  std::vector<std::pair<Token<Unit>, Token<Unit>>> merges;
  if (args.merges) {
    merges.reserve(args.merges->items.size());
    for (const MergeItems::Item& merge : args.merges->items) {
      // The frequencies of the given merges are dropped; only the two sides go to from_tokens, in
      // the given order.
      merges.emplace_back(make_token(units_of_bytes<Unit>(merge.left)), make_token(units_of_bytes<Unit>(merge.right)));
    }
  }
  auto encoder = Encoder<Kind>::from_tokens(std::move(vocabulary), merges, args.special_tokens, options);
  if (!encoder) return std::unexpected(std::move(encoder.error()));
  return AnyEncoder(*std::move(encoder));
}

// The argument checks of ModelContents.check, in its words, for callers of the engine itself.
PyObject* raise_value_error(const char* message) {
  PyErr_SetString(PyExc_ValueError, message);
  return nullptr;
}

// `message`, then the repr of the `value` it refused.
PyObject* raise_value_error(const char* message, std::string_view value) {
  // If the value cannot become a str, the error from PyUnicode_FromStringAndSize stays set
  // instead, and nullptr still goes up.
  const Ref text = Ref::steal(PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
  if (text) PyErr_Format(PyExc_ValueError, "%s %R", message, text.get());
  return nullptr;
}

// Every argument check runs with the lock held, in a fixed order, before any building:
// normalization, prefix_scope, merge_rule, unit, the ranks combination, then the lengths. The
// first failure raises. Example: unit='unicode' with merge_rule='ranks' passes the first four
// checks and fails the fifth.
PyObject* create(PyTypeObject*, const EngineArgs& args) {
  // Copies only the EncoderOptions base out of args; the steps below fill in the members that are
  // named by strings or given as optional.
  EncoderOptions options = args;
  if (args.isolating_patterns) options.isolating_patterns = *args.isolating_patterns;
  if (args.lstrip_tokens) options.special_token_edges.lstrip = *args.lstrip_tokens;
  if (args.rstrip_tokens) options.special_token_edges.rstrip = *args.rstrip_tokens;
  if (args.single_word_tokens) options.special_token_edges.single_word = *args.single_word_tokens;
  if (args.normalization) {
    const std::optional<NormalForm> form = normal_form_named(*args.normalization);
    if (!form) return raise_value_error("normalization must be 'NFC', 'NFKC' or None, not", *args.normalization);
    options.normal_form = *form;
  }
  // "text" leaves prefix_scope as it came in args; any other name not listed here is refused.
  if (args.prefix_scope_name == "first_segment") {
    options.prefix_scope = PrefixScope::FirstSegment;
  } else if (args.prefix_scope_name == "every_segment") {
    options.prefix_scope = PrefixScope::EverySegment;
  } else if (args.prefix_scope_name != "text") {
    return raise_value_error("prefix_scope must be 'text', 'first_segment' or 'every_segment', not",
                             args.prefix_scope_name);
  }
  if (args.merge_rule == "merges") {
    options.merge_rule = MergeRule::Merges;
  } else if (args.merge_rule == "whole_tokens") {
    options.merge_rule = MergeRule::WholeTokens;
  } else if (args.merge_rule == "ranks") {
    options.merge_rule = MergeRule::Ranks;
  } else {
    return raise_value_error("merge_rule must be 'merges', 'whole_tokens' or 'ranks', not", args.merge_rule);
  }
  if (args.unit != "byte" && args.unit != "unicode") {
    return raise_value_error("unit must be 'byte' or 'unicode', not", args.unit);
  }
  // Ranks need byte units and no merges list at all; even an empty list passed as merges is
  // refused.
  if (options.merge_rule == MergeRule::Ranks && (args.unit != "byte" || args.merges)) {
    return raise_value_error("ranked tokens are byte tokens without merges");
  }
  if (!check_lengths(args.tokens, args.ids)) return nullptr;
  return interruptible(
      kValueErrors,
      [&](const std::stop_token& stop) {
        // The stop token goes into options, so the building itself can end on Ctrl-C.
        options.stop = stop;
        return args.unit == "byte" ? build<ByteUnit>(args, options) : build<CharUnit>(args, options);
      },
      [](AnyEncoder&& encoder) {
        // The encoder's dense id bound sizes the IdLists kept in the handle; the encode methods
        // later make their lists through call.core.lists.
        const std::size_t bound = std::visit([](const auto& core) { return core->dense_id_bound(); }, encoder);
        return new_object(engine_types().engine, EngineHandle{std::move(encoder), IdLists(bound)});
      });
}

// The pre-tokenizer options of the engine beyond those the encoder constructor shares.
constexpr auto kEngineOnlyOptions =
    params(kwarg(&EngineArgs::isolating_patterns, "isolating_patterns", Default::none()),
           kwarg_as<EngineArgs>(&EncoderOptions::keep_unmatched, "keep_unmatched", Default::of(false)),
           kwarg(&EngineArgs::normalization, "normalization", Default::none()),
           kwarg_as<EngineArgs>(&EncoderOptions::space_marker, "space_marker", Default::of("")),
           kwarg_as<EngineArgs>(&EncoderOptions::text_prefix, "text_prefix", Default::of("")),
           kwarg(&EngineArgs::prefix_scope_name, "prefix_scope", Default::of("text")),
           kwarg_as<EngineArgs>(&EncoderOptions::prefix_if_absent, "prefix_if_absent", Default::of(false)),
           kwarg(&EngineArgs::lstrip_tokens, "lstrip_tokens", Default::none()),
           kwarg(&EngineArgs::rstrip_tokens, "rstrip_tokens", Default::none()),
           kwarg(&EngineArgs::single_word_tokens, "single_word_tokens", Default::none()));

// The positional parameters are unit, tokens, ids, special_tokens and optional merges. After them
// come the keyword merge_rule (default 'merges'), the encoder options shared with the encoder
// constructor, and the engine-only options.
constexpr auto kConstructor = constructor<EngineHandle>(
    create, kValueErrors,
    join(join(params(arg(&EngineArgs::unit, "unit"), arg(&EngineArgs::tokens, "tokens"), arg(&EngineArgs::ids, "ids"),
                     arg(&EngineArgs::special_tokens, "special_tokens"),
                     arg(&EngineArgs::merges, "merges", Default::none()),
                     kwarg(&EngineArgs::merge_rule, "merge_rule", Default::of("merges"))),
              encoder_option_params<EngineArgs>()),
         kEngineOnlyOptions));

// Runs `work(encoder)` on the encoder of either unit.
template <class Work>
auto on_encoder(const EngineHandle& handle, Work&& work) {
  // Each alternative of the handle's variant is dereferenced, so work receives the encoder itself,
  // whatever its unit.
  return std::visit([&](const auto& encoder) { return work(*encoder); }, handle.encoder);
}

// The batch of `texts` encoded under `rules` on up to `num_threads` threads (at least one).
Result<BatchIds> encode_views(const EngineHandle& handle, std::span<const std::string_view> texts,
                              const SpecialRules& rules, std::uint64_t num_threads, const std::stop_token& stop) {
  return on_encoder(handle, [&](const auto& encoder) {
    // A num_threads of 0 is taken as 1 before it reaches encode_batch.
    return encode_batch(encoder, texts, rules.pieces(), static_cast<std::size_t>(std::max<std::uint64_t>(num_threads, 1)),
                        stop);
  });
}

// A new list of the integers of `values`.
PyObject* unsigned_list(const std::vector<std::uint64_t>& values) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* value = PyLong_FromUnsignedLongLong(values[i]);
    if (value == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), value);
  }
  return list.release();
}

// Raises ValueError when one of `texts` holds a special token that `rules` disallow; the search
// runs without the interpreter lock for long inputs. True when it raised.
bool refused(const SpecialRules& rules, std::span<const std::string_view> texts, bool batch) {
  std::size_t bytes = 0;
  for (const std::string_view text : texts) bytes += text.size();
  auto search = [&] { return rules.first_disallowed(texts); };
  // The search releases the lock only once the texts reach kReleaseLockBytes in total; if either
  // runner fails, it returns an empty result with the error already set.
  auto found = bytes >= kReleaseLockBytes ? run_released(search, &kValueErrors) : run_held(search, &kValueErrors);
  // found has three layers: the runner's result (empty means the error is set), the search's
  // Result (an error is raised here), and an optional (empty means no disallowed token, so nothing
  // is refused).
  if (!found) return true;
  if (!*found) return raise_error(kValueErrors, found->error()), true;
  if (!**found) return false;
  const SpecialRules::Found& at = ***found;
  const Ref token = Ref::steal(PyUnicode_FromStringAndSize(at.token.data(), static_cast<Py_ssize_t>(at.token.size())));
  if (!token) return true;
  // In a batch the message names the text by its index; for a single call it says "the text".
  const std::string where = batch ? "text " + std::to_string(at.text) : "the text";
  PyErr_Format(PyExc_ValueError,
               "%s holds the special token %R at character %zd, and it is disallowed: add it to allowed_special to "
               "encode it as its special id, or leave it out of disallowed_special (for example "
               "disallowed_special=()) to encode it as ordinary text",
               where.c_str(), token.get(), static_cast<Py_ssize_t>(at.character));
  return true;
}

struct RulesArgs {
  std::vector<std::string> allowed;
  std::vector<std::string> disallowed;
};

// Runs with the lock held. SpecialRules::create checks the allowed and disallowed names against
// this engine's pre-tokenizer, and its failure raises ValueError.
PyObject* special_rules(Call& call, const RulesArgs& args) {
  return call.held(
      [&](const EngineHandle& handle) {
        return on_encoder(handle, [&](const auto& encoder) {
          return SpecialRules::create(encoder.pre_tokenizer(), args.allowed, args.disallowed);
        });
      },
      [](SpecialRules&& rules) { return new_object(engine_types().special_rules, std::move(rules)); });
}

constexpr auto kSpecialRules = method(
    "special_rules", special_rules, Uses::Nothing, kValueErrors,
    "The rules of encoding calls that split out the `allowed` special tokens as their ids and refuse texts that "
    "hold a `disallowed` one; any other special token is ordinary text.",
    params(arg(&RulesArgs::allowed, "allowed"), arg(&RulesArgs::disallowed, "disallowed")));

struct TextArgs {
  std::string_view text;
  Instance<SpecialRules> rules;
};

constexpr auto kTextParams = params(arg(&TextArgs::text, "text"), arg(&TextArgs::rules, "rules"));

template <class Emit>
PyObject* encode_text(Call& call, const TextArgs& args, Emit&& emit) {
  const SpecialRules& rules = *args.rules.get()->value;
  // The disallowed tokens are searched for before any encoding, so a refused text costs no
  // encoding work.
  if (refused(rules, std::span(&args.text, 1), false)) return nullptr;
  auto work = [&](const EngineHandle& handle, const std::stop_token& stop) {
    return on_encoder(handle, [&](const auto& encoder) { return encoder.encode(args.text, rules.pieces(), stop); });
  };
  // Texts of kReleaseLockBytes or more are encoded with the lock released and can be interrupted.
  // Shorter ones run with the lock held and a default stop token, which never asks to stop.
  if (args.text.size() >= kReleaseLockBytes) return call.interruptible_for(args.text.size(), work, emit);
  return call.held([&](const EngineHandle& handle) { return work(handle, std::stop_token{}); }, emit);
}

PyObject* encode(Call& call, const TextArgs& args) {
  // call.core.lists is the IdLists stored in the handle, sized by the encoder's dense id bound.
  return encode_text(call, args, [&](const TokenIds& ids) { return call.core.lists.list(ids); });
}

constexpr auto kEncode = method("encode", encode, Uses::Nothing, kValueErrors,
                                "The ids of `text` under `rules`, as a list.", kTextParams);

PyObject* encode_to_numpy(Call& call, const TextArgs& args) {
  return encode_text(call, args, [](TokenIds&& ids) { return ids_to_numpy(std::move(ids)); });
}

constexpr auto kEncodeToNumpy = method("encode_to_numpy", encode_to_numpy, Uses::Nothing, kValueErrors,
                                       "The ids of `text` under `rules`, as a NumPy uint32 array.", kTextParams);

struct CountArgs {
  std::string_view text;
  Instance<SpecialRules> rules;
  std::uint64_t num_threads;
};

// A text at least this long is counted in parts on several threads, each part at least half
// of it: below, a thread's start costs more than it saves.
constexpr std::size_t kParallelCountBytes = 256 * 1024;
constexpr std::size_t kCountPartBytes = 128 * 1024;
constexpr std::size_t kCountPartsPerThread = 4;

PyObject* count(Call& call, const CountArgs& args) {
  const SpecialRules& rules = *args.rules.get()->value;
  const std::uint64_t threads = std::max<std::uint64_t>(args.num_threads, 1);
  // Falls back to a single encode when one thread is asked for, the text is under 256 KiB, or the
  // rules cannot cut at word starts. The count is then the length of the ids.
  if (threads == 1 || args.text.size() < kParallelCountBytes || !rules.cuttable_at_word_starts()) {
    return encode_text(call, TextArgs{args.text, args.rules}, [](const TokenIds& ids) { return PyLong_FromSize_t(ids.size()); });
  }
  // The parallel path does not go through encode_text, so it searches for disallowed tokens
  // itself.
  if (refused(rules, std::span(&args.text, 1), false)) return nullptr;
  // parts is min(threads × 4, size / 128 KiB). Example: 1 MiB on 8 threads gives min(32, 8) = 8;
  // 300 KiB on 2 threads gives min(8, 2) = 2.
  const std::size_t parts = std::min<std::size_t>(threads * kCountPartsPerThread, args.text.size() / kCountPartBytes);
  const std::vector<std::string_view> pieces = split_at_word_starts(args.text, parts);
  return call.interruptible_for(
      args.text.size(),
      [&](const EngineHandle& handle, const std::stop_token& stop) {
        return encode_views(handle, pieces, rules, threads, stop);
      },
      [](BatchIds&& batch) { return PyLong_FromSize_t(batch.ids.size()); });
}

constexpr auto kCount = method("count", count, Uses::Nothing, kValueErrors,
                               "The number of ids of `text` under `rules`, a long text counted in parts on up to "
                               "`num_threads` threads.",
                               params(arg(&CountArgs::text, "text"), arg(&CountArgs::rules, "rules"),
                                      arg(&CountArgs::num_threads, "num_threads")));

struct BatchArgs {
  TextList texts;
  Instance<SpecialRules> rules;
  std::uint64_t num_threads;
};

constexpr auto kBatchParams = params(arg(&BatchArgs::texts, "texts"), arg(&BatchArgs::rules, "rules"),
                                     arg(&BatchArgs::num_threads, "num_threads"));

template <class Emit>
PyObject* encode_texts(Call& call, const BatchArgs& args, Emit&& emit) {
  const SpecialRules& rules = *args.rules.get()->value;
  // The batch form names the index of the refused text.
  if (refused(rules, args.texts.views, true)) return nullptr;
  std::size_t bytes = 0;
  for (const std::string_view text : args.texts.views) bytes += text.size();
  // The total byte count of the batch decides how interruptible_for runs the encoding.
  return call.interruptible_for(
      bytes,
      [&](const EngineHandle& handle, const std::stop_token& stop) {
        return encode_views(handle, args.texts.views, rules, args.num_threads, stop);
      },
      emit);
}

PyObject* encode_batch_lists(Call& call, const BatchArgs& args) {
  return encode_texts(call, args, [&](BatchIds&& batch) -> PyObject* {
    // Hundreds of thousands of new lists would start the cyclic garbage collector again and
    // again, each pass walking every list made so far (a quarter of the time of a batch of
    // lines); none of them can be part of a cycle.
    const bool collecting = PyGC_Disable() != 0;
    const auto restore = [collecting](PyObject* result) {
      if (collecting) PyGC_Enable();
      return result;
    };
    // offsets holds one more entry than there are texts. Example: offsets [0, 3, 3, 7] give three
    // texts, with 3, 0 and 4 ids.
    const std::size_t count = batch.offsets.size() - 1;
    Ref lists = Ref::steal(PyList_New(static_cast<Py_ssize_t>(count)));
    if (!lists) return restore(nullptr);
    for (std::size_t i = 0; i < count; ++i) {
      const auto begin = static_cast<std::size_t>(batch.offsets[i]);
      const auto end = static_cast<std::size_t>(batch.offsets[i + 1]);
      // Each text's list is a subspan of the flat ids, converted through the handle's IdLists.
      PyObject* list = call.core.lists.list(std::span<const Idx>(batch.ids).subspan(begin, end - begin));
      if (list == nullptr) return restore(nullptr);
      PyList_SetItem(lists.get(), static_cast<Py_ssize_t>(i), list);
    }
    return restore(lists.release());
  });
}

constexpr auto kEncodeBatch = method("encode_batch", encode_batch_lists, Uses::Nothing, kValueErrors,
                                     "One list of ids per text, the texts encoded on up to `num_threads` threads.",
                                     kBatchParams);

PyObject* encode_batch_to_numpy(Call& call, const BatchArgs& args) {
  return encode_texts(call, args, [](BatchIds&& batch) -> PyObject* {
    const Ref offsets = Ref::steal(offsets_to_numpy(std::move(batch.offsets)));
    if (!offsets) return nullptr;
    const Ref ids = Ref::steal(ids_to_numpy(std::move(batch.ids)));
    if (!ids) return nullptr;
    // The tuple is (ids, offsets), in that order.
    return PyTuple_Pack(2, ids.get(), offsets.get());
  });
}

constexpr auto kEncodeBatchToNumpy =
    method("encode_batch_to_numpy", encode_batch_to_numpy, Uses::Nothing, kValueErrors,
           "The ids of all texts in one NumPy uint32 array, and the int64 offsets of each text's ids (one more "
           "than texts).",
           kBatchParams);

PyObject* count_batch(Call& call, const BatchArgs& args) {
  return encode_texts(call, args, [](BatchIds&& batch) -> PyObject* {
    const std::size_t count = batch.offsets.size() - 1;
    Ref counts = Ref::steal(PyList_New(static_cast<Py_ssize_t>(count)));
    if (!counts) return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
      // Each count is the difference of neighbouring offsets; with [0, 3, 3, 7] the counts are 3,
      // 0 and 4.
      PyObject* value = PyLong_FromLongLong(batch.offsets[i + 1] - batch.offsets[i]);
      if (value == nullptr) return nullptr;
      PyList_SetItem(counts.get(), static_cast<Py_ssize_t>(i), value);
    }
    return counts.release();
  });
}

constexpr auto kCountBatch = method("count_batch", count_batch, Uses::Nothing, kValueErrors,
                                    "The number of ids of each text, the texts encoded on up to `num_threads` threads.",
                                    kBatchParams);

struct FileArgs {
  Path path;
  std::uint64_t num_chunks;
};

PyObject* encode_file(Call& call, const FileArgs& args) {
  // Unlike the text methods, this uses no size threshold: file encoding always goes through
  // call.interruptible.
  return call.interruptible(
      [&](const EngineHandle& handle, const std::stop_token& stop) {
        return on_encoder(handle,
                          [&](const auto& encoder) { return encoder.encode_file(args.path.value, args.num_chunks, stop); });
      },
      [](TokenIds&& ids) { return ids_to_numpy(std::move(ids)); });
}

constexpr auto kEncodeFile = method(
    "encode_file", encode_file, Uses::Nothing, kOSErrorsForIo,
    "The ids of a whole file, every special token split out, its `num_chunks` segments encoded in parallel.",
    params(arg(&FileArgs::path, "path"), arg(&FileArgs::num_chunks, "num_chunks")));

struct TextDocumentsArgs {
  Path path;
  std::uint64_t offset;
  std::uint64_t min_bytes;
  std::string eot_token;
  Instance<SpecialRules> rules;
  std::uint64_t num_threads;
};

// The field order matches the order of the values passed to new_result in encode_text_documents;
// kTextDocumentsRunDesc declares all 6 of them.
PyStructSequence_Field text_documents_run_fields[] = {
    {"ids", "The ids of the readable documents, one after another (NumPy uint32)."},
    {"offsets", "Document k has ids[offsets[k]:offsets[k + 1]] (NumPy int64)."},
    {"resume_offsets", "Where reading resumes after each readable document (NumPy int64)."},
    {"invalid_offsets", "The file offsets where the documents that are not UTF-8 go wrong (passed over)."},
    {"size", "The bytes of the readable documents."},
    {"next_offset", "Where the next run starts; the run's own start at the end of the file."},
    {nullptr, nullptr},
};

// A run of documents of a text file: the ids of the readable ones (as a batch), with the rest of
// what the core says of the run.
struct EncodedDocuments {
  BatchIds batch;
  ReadableDocuments documents;
  std::uint64_t next = 0;
};

PyObject* encode_text_documents(Call& call, const TextDocumentsArgs& args) {
  const SpecialRules& rules = *args.rules.get()->value;
  return call.interruptible(
      [&](const EngineHandle& handle, const std::stop_token& stop) -> Result<EncodedDocuments> {
        auto read = read_text_documents(args.path.value, args.offset, args.min_bytes, args.eot_token);
        if (!read) return std::unexpected(std::move(read.error()));
        ReadableDocuments documents = readable_documents(*read);
        // Only the readable documents are encoded; the invalid ones keep just their offsets, in
        // invalid_at.
        auto batch = encode_views(handle, documents.texts, rules, args.num_threads, stop);
        if (!batch) return std::unexpected(std::move(batch.error()));
        // The views point into read, which is destroyed when this lambda returns, so they are
        // cleared before documents is moved out; afters and invalid_at stay.
        documents.texts.clear();  // views into the run, which ends here
        return EncodedDocuments{*std::move(batch), std::move(documents), read->next};
      },
      [](EncodedDocuments&& out) -> PyObject* {
        return new_result(
            engine_types().text_documents_run, [&] { return ids_to_numpy(std::move(out.batch.ids)); },
            [&] { return offsets_to_numpy(std::move(out.batch.offsets)); },
            [&] { return offsets_to_numpy(std::move(out.documents.afters)); },
            [&] { return unsigned_list(out.documents.invalid_at); },
            [&] { return PyLong_FromUnsignedLongLong(out.documents.text_bytes); },
            [&] { return PyLong_FromUnsignedLongLong(out.next); });
      });
}

constexpr auto kEncodeTextDocuments = method(
    "encode_text_documents", encode_text_documents, Uses::Nothing, kOSErrorsForIo,
    "The documents of a text file (separated by end-of-text lines) from `offset`, a document's start, until "
    "`min_bytes` of them are read, encoded under `rules` (which must refuse no special token) on up to "
    "`num_threads` threads.",
    params(arg(&TextDocumentsArgs::path, "path"), arg(&TextDocumentsArgs::offset, "offset"),
           arg(&TextDocumentsArgs::min_bytes, "min_bytes"), arg(&TextDocumentsArgs::eot_token, "eot_token"),
           arg(&TextDocumentsArgs::rules, "rules"), arg(&TextDocumentsArgs::num_threads, "num_threads")));

struct JsonLinesArgs {
  Path path;
  std::uint64_t offset;
  std::uint64_t line;
  std::uint64_t min_bytes;
  std::string text_field;
  Instance<SpecialRules> rules;
  std::uint64_t num_threads;
};

PyStructSequence_Field json_lines_run_fields[] = {
    {"ids", "The ids of the documents, one after another (NumPy uint32)."},
    {"offsets", "Document k has ids[offsets[k]:offsets[k + 1]] (NumPy int64)."},
    {"resume_offsets", "Where reading resumes after each document's line (NumPy int64)."},
    {"missing_lines", "The 1-based lines that hold no string text field although they are not blank."},
    {"unparsed", "The (line, bytes) that ended the run by not parsing as strict JSON, or None."},
    {"size", "The bytes of text."},
    {"next_offset", "Where the next run starts; the run's own start at the end of the file."},
    {"next_line", "The number of the line at next_offset."},
    {nullptr, nullptr},
};

struct EncodedJsonLines {
  BatchIds batch;
  JsonLineDocuments read;
};

PyObject* encode_json_lines(Call& call, const JsonLinesArgs& args) {
  const SpecialRules& rules = *args.rules.get()->value;
  return call.interruptible(
      [&](const EngineHandle& handle, const std::stop_token& stop) -> Result<EncodedJsonLines> {
        // num_threads, taken as at least 1, also goes to the reader, not only to the encoder.
        auto read = read_json_lines(args.path.value, args.offset, args.line, args.min_bytes, args.text_field,
                                    static_cast<std::size_t>(std::max<std::uint64_t>(args.num_threads, 1)));
        if (!read) return std::unexpected(std::move(read.error()));
        std::vector<std::string_view> texts;
        texts.reserve(read->places.size());
        // The texts are views into read's storage. read is moved into the result only after the
        // encoding, and texts is dropped with the lambda.
        for (std::size_t k = 0; k < read->places.size(); ++k) texts.push_back(read->document(k));
        auto batch = encode_views(handle, texts, rules, args.num_threads, stop);
        if (!batch) return std::unexpected(std::move(batch.error()));
        return EncodedJsonLines{*std::move(batch), *std::move(read)};
      },
      [](EncodedJsonLines&& out) -> PyObject* {
        JsonLineDocuments& read = out.read;
        const auto unparsed = [&] {
          // Py_NewRef gives None a new reference, matching the new tuple that the other branch
          // returns.
          if (!read.unparsed) return Py_NewRef(Py_None);
          const auto& [line, bytes] = *read.unparsed;
          return Py_BuildValue("(Ky#)", static_cast<unsigned long long>(line), bytes.data(),
                               static_cast<Py_ssize_t>(bytes.size()));
        };
        // The values follow the order of json_lines_run_fields, all 8 of them.
        return new_result(
            engine_types().json_lines_run, [&] { return ids_to_numpy(std::move(out.batch.ids)); },
            [&] { return offsets_to_numpy(std::move(out.batch.offsets)); },
            [&] { return offsets_to_numpy(std::move(read.afters)); }, [&] { return unsigned_list(read.missing); },
            unparsed, [&] { return PyLong_FromUnsignedLongLong(read.text_bytes); },
            [&] { return PyLong_FromUnsignedLongLong(read.next); },
            [&] { return PyLong_FromUnsignedLongLong(read.next_line); });
      });
}

constexpr auto kEncodeJsonLines = method(
    "encode_json_lines", encode_json_lines, Uses::Nothing, kOSErrorsForIo,
    "The documents of a JSON lines file from `offset`, the start of line `line`, until `min_bytes` of text are read "
    "or a line does not parse as strict JSON, encoded under `rules` (which must refuse no special token) on up to "
    "`num_threads` threads; a line without a string `text_field` is named, not encoded.",
    params(arg(&JsonLinesArgs::path, "path"), arg(&JsonLinesArgs::offset, "offset"), arg(&JsonLinesArgs::line, "line"),
           arg(&JsonLinesArgs::min_bytes, "min_bytes"), arg(&JsonLinesArgs::text_field, "text_field"),
           arg(&JsonLinesArgs::rules, "rules"), arg(&JsonLinesArgs::num_threads, "num_threads")));

struct IdsArgs {
  TokenIdsArgument ids;
};

PyObject* decode(Call& call, const IdsArgs& args) {
  // The lock is released only when the ids reach kReleaseLockBytes in bytes; shorter lists decode
  // with it held.
  return call.released_if(
      args.ids.ids.size() * sizeof(Idx) >= kReleaseLockBytes,
      [&](const EngineHandle& handle) { return on_encoder(handle, [&](const auto& encoder) { return encoder.decode(args.ids.ids); }); },
      [](const std::string& text) { return text_to_python(text); });
}

constexpr auto kDecode = method("decode", decode, Uses::Nothing, kValueErrors,
                                "The text of the tokens; bytes that are not valid UTF-8 become U+FFFD.",
                                params(arg(&IdsArgs::ids, "ids")));

PyObject* decode_bytes(Call& call, const IdsArgs& args) {
  return call.released_if(
      args.ids.ids.size() * sizeof(Idx) >= kReleaseLockBytes,
      [&](const EngineHandle& handle) {
        return on_encoder(handle, [&](const auto& encoder) { return encoder.decode_bytes(args.ids.ids); });
      },
      [](const std::string& bytes) { return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())); });
}

constexpr auto kDecodeBytes = method("decode_bytes", decode_bytes, Uses::Nothing, kValueErrors,
                                     "The bytes of the tokens, joined.", params(arg(&IdsArgs::ids, "ids")));

PyObject* merges(Call& call, const NoArgs&) {
  // Runs with the lock held. Each merge holds two ids, and each id is looked up through
  // encoder.token and dereferenced to get its bytes.
  return on_encoder(call.core, [](const auto& encoder) -> PyObject* {
    const std::vector<MergeIds>& list = encoder.merges();
    Ref result = Ref::steal(PyList_New(static_cast<Py_ssize_t>(list.size())));
    if (!result) return nullptr;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string_view left = *encoder.token(list[i].left);
      const std::string_view right = *encoder.token(list[i].right);
      PyObject* pair = Py_BuildValue("(y#y#)", left.data(), static_cast<Py_ssize_t>(left.size()), right.data(),
                                     static_cast<Py_ssize_t>(right.size()));
      if (pair == nullptr) return nullptr;
      PyList_SetItem(result.get(), static_cast<Py_ssize_t>(i), pair);
    }
    return result.release();
  });
}

constexpr auto kMerges = method("merges", merges, Uses::Nothing, kValueErrors,
                                "The merges as (left bytes, right bytes) pairs in rank order; for ranked tokens, "
                                "every split of a token into two tokens, by the token's rank.");

// The thirteen Engine methods.
constexpr Method kEngineMethods[] = {
    bind_method<kSpecialRules>(), bind_method<kEncode>(),      bind_method<kEncodeToNumpy>(),
    bind_method<kCount>(),        bind_method<kCountBatch>(),
    bind_method<kEncodeBatch>(),  bind_method<kEncodeBatchToNumpy>(), bind_method<kEncodeFile>(),
    bind_method<kEncodeTextDocuments>(), bind_method<kEncodeJsonLines>(), bind_method<kDecode>(),
    bind_method<kDecodeBytes>(),
    bind_method<kMerges>(),
};

}  // namespace

// The 6 matches the visible fields of text_documents_run_fields.
PyStructSequence_Desc kTextDocumentsRunDesc = {
    "vellumkit._engine.TextDocumentsRun",
    "A run of the documents of a .txt file, encoded: what Engine.encode_text_documents returns.",
    text_documents_run_fields, 6};

// The 8 matches the fields of json_lines_run_fields.
PyStructSequence_Desc kJsonLinesRunDesc = {
    "vellumkit._engine.JsonLinesRun",
    "A run of the documents of a JSON lines file, encoded: what Engine.encode_json_lines returns.",
    json_lines_run_fields, 8};

const ClassDecl kEngineClass = owning_class<EngineHandle>(bind_constructor<kConstructor>(), kEngineMethods);
// Binds no constructor and no methods; Engine.special_rules makes its objects through new_object.
const ClassDecl kSpecialRulesClass = owning_class<SpecialRules>(Constructor{}, {});

}  // namespace vellum::py
