// The module functions of _engine: vocabulary, merges and ranks files read by the core's readers,
// and their content as its writers make it (ranks files written by them), token text in the byte-level form of other tools, and the parts of
// a model of _lib, all as token bytes and ids; and the documents of text files.
#include <string>
#include <tuple>
#include <vector>

#include "bpe/model.hpp"
#include "bpe/token_text.hpp"
#include "bpe/unit_kinds.hpp"
#include "bpe/vocabulary_index.hpp"
#include "formats/merges_file.hpp"
#include "formats/ranks_file.hpp"
#include "formats/text_documents.hpp"
#include "formats/vocab_file.hpp"
#include "py/engine/engine_types.hpp"
#include "py/method.hpp"
#include "py/module_types.hpp"
#include "py/numpy_ids.hpp"

namespace vellum::py {
namespace {

// A vocabulary as two columns: each token's bytes and its id.
struct VocabularyColumns {
  std::vector<std::string> tokens;
  std::vector<Idx> ids;
};

template <class Unit>
VocabularyColumns columns_of(const IdTokens<Unit>& vocabulary) {
  VocabularyColumns columns;
  columns.tokens.reserve(vocabulary.size());
  columns.ids.reserve(vocabulary.size());
  for (const auto& [id, token] : vocabulary) {
    columns.tokens.push_back(token_bytes(*token));
    columns.ids.push_back(id);
  }
  return columns;
}

// (list of bytes, list of ids).
PyObject* vocabulary_parts(const VocabularyColumns& columns) {
  const Ref token_list = Ref::steal(bytes_list(columns.tokens));
  if (!token_list) return nullptr;
  // This IdLists is built locally with a bound of 0; an engine handle's IdLists is instead sized
  // by its encoder's dense id bound.
  IdLists lists(0);
  const Ref id_list = Ref::steal(lists.list(columns.ids));
  if (!id_list) return nullptr;
  // PyTuple_Pack adds its own reference to each item, so the tuple stays valid after both Refs go
  // out of scope; the result is (tokens, ids).
  return PyTuple_Pack(2, token_list.get(), id_list.get());
}

// Builds one (left bytes, right bytes, frequency) tuple per merge, keeping the order of the span,
// so the list order is the caller's order.
PyObject* merge_list(std::span<const std::tuple<std::string, std::string, std::int64_t>> merges) {
  // The list is created at full length with empty slots, and each slot is filled once below; an
  // early return on a failed tuple leaves the later slots empty, which list destruction accepts.
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(merges.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < merges.size(); ++i) {
    const auto& [left, right, frequency] = merges[i];
    // "y#" makes bytes from a pointer and a length, so an empty side gives b''; "L" takes a long
    // long, which is why the frequency is cast.
    PyObject* item = Py_BuildValue("(y#y#L)", left.data(), static_cast<Py_ssize_t>(left.size()), right.data(),
                                   static_cast<Py_ssize_t>(right.size()), static_cast<long long>(frequency));
    if (item == nullptr) return nullptr;
    // PyList_SetItem steals the reference to item, so no decrement follows.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// Runs `work.template operator()<Unit>()` for the unit named `unit` under `format`, with the
// interpreter lock released; a format the unit cannot use is SpecError.
template <class Work, class Emit>
PyObject* with_unit(std::string_view format, std::string_view unit, Work&& work, Emit&& emit) {
  return released(
      kOSErrorsForIo,
      [&]() -> decltype(work.template operator()<std::uint8_t>(FileFormat::Gpt2)) {
        auto parsed = format_for_unit(format, unit);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        // Only the name "byte" selects the byte instantiation; every other unit that
        // format_for_unit accepted runs with Character.
        if (unit == "byte") return work.template operator()<std::uint8_t>(*parsed);
        return work.template operator()<Character>(*parsed);
      },
      emit);
}

// Ranks files.

struct PathArgs {
  Path path;
};

// The read gets a stop token, so a long read can end when interrupted. A reader error is passed on
// as it is, and only a successful vocabulary reaches vocabulary_parts.
PyObject* read_ranks(const PathArgs& args) {
  return interruptible(
      kOSErrorsForIo,
      [&](const std::stop_token& stop) -> Result<VocabularyColumns> {
        auto vocabulary = read_ranks_file(args.path.value, stop);
        if (!vocabulary) return std::unexpected(std::move(vocabulary.error()));
        return columns_of(*vocabulary);
      },
      vocabulary_parts);
}

// Registers read_ranks as a module function with one positional argument, path; its I/O errors are
// mapped through kOSErrorsForIo.
constexpr auto kReadRanks = function("read_ranks", read_ranks, kOSErrorsForIo,
                                     "The tokens (bytes) and ranks of a ranks file, in rank order.",
                                     params(arg(&PathArgs::path, "path")));

struct WriteRanksArgs {
  Path path;
  ByteStrings tokens;
  TokenIdsArgument ids;
};

PyObject* write_ranks(const WriteRanksArgs& args) {
  // Lengths are checked while the interpreter lock is still held, because a mismatch raises a
  // Python error and returns nullptr before any file work starts.
  if (!check_lengths(args.tokens, args.ids)) return nullptr;
  return released(
      kOSErrorsForIo,
      [&] {
        // Pairs token k with id k and sorts by id, so the file is written in rank order whatever
        // order the caller gave. Ranks are always built in the byte unit, whatever the other
        // functions are given.
        const IdTokens<std::uint8_t> entries = sorted_by_id(vocabulary_of<std::uint8_t>(args.tokens.items, args.ids.ids));
        return write_ranks_file(args.path.value, entries);
      },
      ReturnNone{});
}

constexpr auto kWriteRanks = function("write_ranks", write_ranks, kOSErrorsForIo,
                                      "Writes the tokens with their ids as ranks, in rank order.",
                                      params(arg(&WriteRanksArgs::path, "path"), arg(&WriteRanksArgs::tokens, "tokens"),
                                             arg(&WriteRanksArgs::ids, "ids")));

// Vocabulary and merges files of the "gpt2" and "vellum" formats.

struct ReadArgs {
  Path path;
  std::string_view format;
  std::string_view unit;
  // read_vocab shares this struct but never reads versioned, and kReadVocab does not bind it.
  bool versioned;
};

PyObject* read_vocab(const ReadArgs& args) {
  return with_unit(
      args.format, args.unit,
      [&]<class Unit>(FileFormat format) -> Result<VocabularyColumns> {
        // RepeatedIds::Refused asks the reader to refuse a file in which an id repeats.
        auto vocabulary = read_vocab_file<Unit>(args.path.value, format, RepeatedIds::Refused);
        if (!vocabulary) return std::unexpected(std::move(vocabulary.error()));
        // A token must read back as what it is written as: in the Unicode unit, raw bytes that
        // form a valid character would turn into that character.
        if (auto status = check_canonical_tokens(*vocabulary); !status) {
          // in_file attaches the path to the error, so the message names the file that failed.
          return std::unexpected(status.error().in_file(args.path.value));
        }
        return columns_of(*vocabulary);
      },
      vocabulary_parts);
}

constexpr auto kReadVocab = function("read_vocab", read_vocab, kOSErrorsForIo,
                                     "The tokens (bytes) and ids of a vocabulary file, in id order.",
                                     params(arg(&ReadArgs::path, "path"), arg(&ReadArgs::format, "format"),
                                            arg(&ReadArgs::unit, "unit")));

struct VocabContentArgs {
  ByteStrings tokens;
  TokenIdsArgument ids;
  std::string_view format;
  std::string_view unit;
};

// Serves as the emit of both content functions: the text goes back to Python as bytes, not str, so
// its exact bytes are kept.
PyObject* bytes_of_text(const std::string& text) {
  return PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* vocab_content(const VocabContentArgs& args) {
  if (!check_lengths(args.tokens, args.ids)) return nullptr;
  return with_unit(
      args.format, args.unit,
      [&]<class Unit>(FileFormat format) -> Result<std::string> {
        // Uses the same pairing and id sort as write_ranks, but in the chosen unit, so the content
        // lists the tokens in id order.
        const IdTokens<Unit> entries = sorted_by_id(vocabulary_of<Unit>(args.tokens.items, args.ids.ids));
        return vocab_file_text<Unit>(format, entries);
      },
      bytes_of_text);
}

constexpr auto kVocabContent = function(
    "vocab_file_content", vocab_content, kOSErrorsForIo,
    "The content of a vocabulary file of the tokens with their ids.",
    params(arg(&VocabContentArgs::tokens, "tokens"), arg(&VocabContentArgs::ids, "ids"),
           arg(&VocabContentArgs::format, "format"), arg(&VocabContentArgs::unit, "unit")));

using MergeTuples = std::vector<std::tuple<std::string, std::string, std::int64_t>>;

PyObject* read_merges(const ReadArgs& args) {
  // versioned selects the layout with a '#version' header and bare pairs; otherwise the reader
  // expects the frequency layout.
  const MergesLayout layout = args.versioned ? MergesLayout::Versioned : MergesLayout::Frequencies;
  return with_unit(
      args.format, args.unit,
      [&]<class Unit>(FileFormat format) -> Result<MergeTuples> {
        auto lines = read_merges_file<Unit>(args.path.value, format, layout);
        if (!lines) return std::unexpected(std::move(lines.error()));
        MergeTuples merges;
        merges.reserve(lines->size());
        // The whole file is checked before any tuple is built, so a non-canonical merge returns an
        // error carrying the path, and never a partial list.
        if (auto status = check_canonical_merges(std::span<const MergeLine<Unit>>(*lines)); !status) {
          return std::unexpected(status.error().in_file(args.path.value));
        }
        for (const MergeLine<Unit>& line : *lines) {
          // Both sides are turned into bytes the same way vocabulary tokens are, so they can be
          // compared with the tokens read_vocab returns.
          merges.emplace_back(token_bytes(*line.left), token_bytes(*line.right), line.frequency);
        }
        return merges;
      },
      [](const MergeTuples& merges) { return merge_list(merges); });
}

constexpr auto kReadMerges = function(
    "read_merges", read_merges, kOSErrorsForIo,
    "The merges of a merges file as (left bytes, right bytes, frequency); `versioned` reads the '#version' "
    "header and bare pairs of other byte-level tools.",
    params(arg(&ReadArgs::path, "path"), arg(&ReadArgs::format, "format"), arg(&ReadArgs::unit, "unit"),
           kwarg(&ReadArgs::versioned, "versioned", Default::of(false))));

struct MergesContentArgs {
  MergeItems merges;
  std::string_view format;
  std::string_view unit;
  bool versioned;
};

PyObject* merges_content(const MergesContentArgs& args) {
  const MergesLayout layout = args.versioned ? MergesLayout::Versioned : MergesLayout::Frequencies;
  return with_unit(
      args.format, args.unit,
      [&]<class Unit>(FileFormat format) -> Result<std::string> {
        std::vector<MergeLine<Unit>> lines;
        lines.reserve(args.merges.items.size());
        // Each given byte string is turned into units of the chosen unit before it becomes a
        // token. Lines keep the caller's order, and that is the order the content is written in.
        for (const MergeItems::Item& merge : args.merges.items) {
          lines.push_back(MergeLine<Unit>{make_token(units_of_bytes<Unit>(merge.left)), make_token(units_of_bytes<Unit>(merge.right)),
                                          merge.frequency});
        }
        return merges_file_text<Unit>(format, lines, layout);
      },
      bytes_of_text);
}

constexpr auto kMergesContent = function(
    "merges_file_content", merges_content, kOSErrorsForIo,
    "The content of a merges file; `versioned` writes the '#version' header and bare pairs of other byte-level tools.",
    params(arg(&MergesContentArgs::merges, "merges"), arg(&MergesContentArgs::format, "format"),
           arg(&MergesContentArgs::unit, "unit"), kwarg(&MergesContentArgs::versioned, "versioned", Default::of(false))));

// Byte-level token text.

struct TokensArgs {
  ByteStrings tokens;
};

// Runs with the interpreter lock held throughout, unlike byte_level_tokens. Every token is
// converted before the list is built, and token_text returns its string directly, so only the
// Python conversions below can fail.
PyObject* byte_level_texts(const TokensArgs& args) {
  std::vector<std::string> texts;
  texts.reserve(args.tokens.items.size());
  for (const std::string& token : args.tokens.items) {
    // The string's chars are viewed as unsigned bytes, with no copy, because token_text takes
    // uint8_t units.
    const std::span<const std::uint8_t> units(reinterpret_cast<const std::uint8_t*>(token.data()), token.size());
    texts.push_back(token_text<std::uint8_t>(FileFormat::Gpt2, units));
  }
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(texts.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // If text_to_python fails, its error stays set and nullptr goes up; the list is then dropped
    // with its remaining slots empty.
    PyObject* text = text_to_python(texts[i]);
    if (text == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), text);
  }
  return list.release();
}

constexpr auto kByteLevelTexts = function("byte_level_texts", byte_level_texts, kValueErrors,
                                          "Each token written with one character of the byte-level table per byte.",
                                          params(arg(&TokensArgs::tokens, "tokens")));

struct TextsArgs {
  std::vector<std::string> texts;
};

PyObject* byte_level_tokens(const TextsArgs& args) {
  // Parses with the interpreter lock released. The first text that does not parse ends the whole
  // call with that error, so no partial list is returned.
  return released(
      kValueErrors,
      [&]() -> Result<std::vector<std::string>> {
        std::vector<std::string> tokens;
        tokens.reserve(args.texts.size());
        for (const std::string& text : args.texts) {
          auto units = parse_token_text<std::uint8_t>(FileFormat::Gpt2, text);
          if (!units) return std::unexpected(std::move(units.error()));
          // Each parsed unit becomes one char of the token, so the token holds exactly the parsed
          // bytes.
          tokens.emplace_back(units->begin(), units->end());
        }
        return tokens;
      },
      [](const std::vector<std::string>& tokens) { return bytes_list(tokens); });
}

constexpr auto kByteLevelTokens = function("byte_level_tokens", byte_level_tokens, kValueErrors,
                                           "The bytes of each byte-level token text.",
                                           params(arg(&TextsArgs::texts, "texts")));

// The parts of a model of _lib.

struct ModelArgs {
  AnyObject model;
};

PyObject* model_parts(const ModelArgs& args) {
  // _lib's class, created by this shared object's _lib module, which the package imports first.
  if (!check_instance(args.model.object, module_types().bpe_model_base, "model")) return nullptr;
  // as_object is reached only after check_instance has accepted the object. The value it holds
  // points at the AnyModel, a variant over the core types.
  const AnyModel& model = *as_object<AnyModel>(args.model.object)->value;
  // The same body runs for whichever core the variant holds. Both parts are built before the
  // tuple, and if either fails, nullptr goes up with its error set.
  return std::visit(
      [](const auto& core) -> PyObject* {
        const Ref vocabulary = Ref::steal(vocabulary_parts(columns_of(core.vocabulary())));
        if (!vocabulary) return nullptr;
        MergeTuples merges;
        merges.reserve(core.merges().size());
        for (const auto& merge : core.merges()) {
          // left_token and right_token are dereferenced to reach the tokens, which are then turned
          // into bytes like the vocabulary tokens.
          merges.emplace_back(token_bytes(*merge.left_token), token_bytes(*merge.right_token), merge.frequency);
        }
        const Ref merge_items = Ref::steal(merge_list(merges));
        if (!merge_items) return nullptr;
        return PyTuple_Pack(2, vocabulary.get(), merge_items.get());
      },
      model);
}

constexpr auto kModelParts = function(
    "model_parts", model_parts, kValueErrors,
    "((tokens, ids), merges) of a BpeModelBase: its tokens as bytes in id order, and its merges as (left bytes, "
    "right bytes, frequency) in rank order.",
    params(arg(&ModelArgs::model, "model")));

// Text files of documents.

struct TextDocumentsArgs {
  Path path;
  std::uint64_t offset;
  std::uint64_t min_bytes;
  std::string eot_token;
};

PyObject* read_documents(const TextDocumentsArgs& args) {
  // The file is read with the interpreter lock released; the list is built afterward in emit, once
  // the lock is back.
  return released(
      kOSErrorsForIo,
      [&] { return read_text_documents(args.path.value, args.offset, args.min_bytes, args.eot_token); },
      [&](TextDocuments&& read) -> PyObject* {
        Ref items = Ref::steal(PyList_New(static_cast<Py_ssize_t>(read.documents.size())));
        if (!items) return nullptr;
        for (std::size_t i = 0; i < read.documents.size(); ++i) {
          const TextDocument& document = read.documents[i];
          // text is a view into read's storage, so it is used here while read is still alive.
          const std::string_view text = read.text(document);
          // A document that is not UTF-8 becomes an int, the file offset where it goes wrong,
          // instead of a str, so callers tell the two apart by type. Its bytes never reach
          // PyUnicode_FromStringAndSize, which would raise on them.
          PyObject* item = document.invalid_at
                               ? PyLong_FromUnsignedLongLong(*document.invalid_at)
                               : PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
          if (item == nullptr) return nullptr;
          PyList_SetItem(items.get(), static_cast<Py_ssize_t>(i), item);
        }
        // "O" adds a reference to items, so the tuple holds its own; "K" turns next, the offset
        // where the next run starts, into an int.
        return Py_BuildValue("(OK)", items.get(), static_cast<unsigned long long>(read.next));
      });
}

constexpr auto kReadTextDocuments = function(
    "read_text_documents", read_documents, kOSErrorsForIo,
    "The documents of a text file (separated by end-of-text lines) from `offset`, a document's start, until "
    "`min_bytes` of them are read: (each document's text, or for one that is not UTF-8 the file offset where it "
    "goes wrong; where the next run starts).",
    params(arg(&TextDocumentsArgs::path, "path"), arg(&TextDocumentsArgs::offset, "offset"),
           arg(&TextDocumentsArgs::min_bytes, "min_bytes"), arg(&TextDocumentsArgs::eot_token, "eot_token")));

// The ten module functions, in the order the module lists them.
constexpr Method kFunctions[] = {
    bind_function<kReadRanks>(),      bind_function<kWriteRanks>(),      bind_function<kReadVocab>(),
    bind_function<kVocabContent>(),     bind_function<kReadMerges>(),      bind_function<kMergesContent>(),
    bind_function<kByteLevelTexts>(), bind_function<kByteLevelTokens>(), bind_function<kModelParts>(),
    bind_function<kReadTextDocuments>(),
};

}  // namespace

// kFunctions has static storage, so the returned span stays valid for the whole program.
std::span<const Method> format_functions() { return kFunctions; }

}  // namespace vellum::py
