// BpeEncoderBase: encoding text to token ids and decoding them back.
#include "py/encoder_object.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "py/method.hpp"
#include "py/module_types.hpp"
#include "py/numpy_ids.hpp"
#include "py/references.hpp"

namespace vellum::py {
namespace {

using Call = py::Call<EncoderHandle>;

// A list of the ids, sharing the handle's int objects.
PyObject* to_list(EncoderHandle& handle, const TokenIds& ids) { return handle.lists.list(ids); }

// The vocabulary of the constructor: plain token text to id.
struct VocabTexts {
  // Filled in the dict's iteration order; each text is copied from the key's string view into a
  // std::string.
  std::vector<std::pair<std::string, Idx>> items;
};

// The merges of the constructor: pairs of plain token texts.
struct MergeTexts {
  std::vector<std::pair<std::string, std::string>> items;
};

// Each key goes through convert_text and each value through convert_u64; an id of 4294967296 gives
// OverflowError naming the argument.
bool convert_arg(PyObject* value, const char* name, VocabTexts& out) {
  if (!PyDict_Check(value)) return raise_cannot_convert(value, name, "dict");
  Py_ssize_t position = 0;
  PyObject* key;
  PyObject* id;
  while (PyDict_Next(value, &position, &key, &id)) {
    std::string_view text;
    std::uint64_t number = 0;
    if (!convert_text(key, name, text) || !convert_u64(id, name, number)) return false;
    if (number > 0xFFFFFFFF) {
      PyErr_Format(PyExc_OverflowError, "argument '%s': id %llu does not fit in 32 bits", name,
                   static_cast<unsigned long long>(number));
      return false;
    }
    out.items.emplace_back(text, static_cast<Idx>(number));
  }
  return true;
}

bool convert_arg(PyObject* value, const char* name, MergeTexts& out) {
  // str is excluded because it would otherwise pass as a sequence.
  if (PyUnicode_Check(value) || !PySequence_Check(value)) return raise_cannot_convert(value, name, "Sequence");
  const Ref iterator = Ref::steal(PyObject_GetIter(value));
  if (!iterator) return false;
  while (const Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
    if (!PyTuple_Check(item.get())) return raise_cannot_convert(item.get(), name, "tuple");
    // Tuple subclasses pass the check above; the length must be exactly 2, e.g. ("a", "b", "c")
    // gives a TypeError that reports length 3.
    if (PyTuple_Size(item.get()) != 2) {
      PyErr_Format(PyExc_TypeError, "argument '%s': expected tuple of length 2, but got tuple of length %zd", name,
                   PyTuple_Size(item.get()));
      return false;
    }
    std::string_view left;
    std::string_view right;
    if (!convert_text(PyTuple_GetItem(item.get(), 0), name, left) ||
        !convert_text(PyTuple_GetItem(item.get(), 1), name, right)) {
      return false;
    }
    out.items.emplace_back(left, right);
  }
  // PyIter_Next returns nullptr both at the end and on error, so a pending exception marks a
  // failed iteration.
  return !PyErr_Occurred();
}

// Derives from EncoderOptions, so the same args object is passed to build_encoder as the options.
struct ConstructorArgs : EncoderOptions {
  std::string_view format;
  std::string_view unit;
  std::optional<VocabTexts> vocab;
  std::optional<MergeTexts> merges;
  std::optional<Path> vocab_file;
  std::optional<Path> merges_file;
  std::optional<std::vector<std::string>> special_tokens;
};

// Only sources that were given are copied into EncoderSources; build_encoder runs inside
// run_released with errors mapped through kRuntimeErrors, and the type argument is ignored because
// new_encoder always uses bpe_encoder_base.
PyObject* create(PyTypeObject*, const ConstructorArgs& args) {
  EncoderSources sources;
  sources.format = args.format;
  sources.unit = args.unit;
  if (args.vocab) sources.vocab = args.vocab->items;
  if (args.merges) sources.merges = args.merges->items;
  if (args.vocab_file) sources.vocab_file = args.vocab_file->value;
  if (args.merges_file) sources.merges_file = args.merges_file->value;
  if (args.special_tokens) sources.special_tokens = *args.special_tokens;
  auto encoder = run_released([&] { return build_encoder(sources, args); }, &kRuntimeErrors);
  return emit_result(std::move(encoder), kRuntimeErrors, [](AnyEncoder&& built) { return new_encoder(std::move(built)); });
}

// The seven named parameters come first, followed by those from encoder_option_params.
constexpr auto kConstructor = constructor<EncoderHandle>(
    create, kRuntimeErrors, join(params(arg(&ConstructorArgs::format, "format"), arg(&ConstructorArgs::unit, "unit"),
                        arg(&ConstructorArgs::vocab, "vocab"), arg(&ConstructorArgs::merges, "merges"),
                        arg(&ConstructorArgs::vocab_file, "vocab_file"),
                        arg(&ConstructorArgs::merges_file, "merges_file"),
                        arg(&ConstructorArgs::special_tokens, "special_tokens")),
                 encoder_option_params<ConstructorArgs>()));


// Runs `work(encoder)` on the encoder of either unit, with the interpreter lock released when
// the call reads at least kReleaseLockBytes of input, then emits its value.
template <class Work, class Emit>
PyObject* on_encoder(Call& call, std::size_t input_bytes, Work&& work, Emit&& emit) {
  // Inputs below kReleaseLockBytes run with the lock held, since released_if releases it only when
  // the condition is true.
  return call.released_if(
      input_bytes >= kReleaseLockBytes,
      [&](const EncoderHandle& handle) {
        // The variant holds each encoder by pointer, so work receives *encoder, whichever unit it
        // is.
        return std::visit([&](const auto& encoder) { return work(*encoder); }, handle.encoder);
      },
      emit);
}

// Encodes `text` on the encoder of either unit, interruptibly when it is long, then emits the ids.
template <class Emit>
PyObject* encode_text(Call& call, std::string_view text, Emit&& emit) {
  auto encode = [&](const EncoderHandle& handle, const std::stop_token& stop) {
    return std::visit([&](const auto& encoder) { return encoder->encode(text, stop); }, handle.encoder);
  };
  // At kInterruptibleInputBytes or more the text is encoded with a stop token; shorter text uses
  // encode without one, and its size also decides whether the lock is released.
  if (text.size() >= kInterruptibleInputBytes) return call.interruptible(encode, emit);
  return on_encoder(call, text.size(), [&](const auto& encoder) { return encoder.encode(text); }, emit);
}

PyObject* pre_tokenizer(Call& call, const NoArgs&) {
  // Uses::Nothing, and the pre-tokenizer is copied into its new object, so the returned object
  // does not refer to the encoder's copy.
  const PreTokenizer& pre_tokenizer = std::visit(
      [](const auto& encoder) -> const PreTokenizer& { return encoder->pre_tokenizer(); }, call.core.encoder);
  return new_object(module_types().pre_tokenizer, PreTokenizer(pre_tokenizer));
}

constexpr auto kPreTokenizer = method("pre_tokenizer", pre_tokenizer, Uses::Nothing, kRuntimeErrors,
                                      "Return the underlying pre-tokenizer.");

struct WordArgs {
  std::string_view word;
};

// The word's byte length alone decides whether the lock is released.
PyObject* encode_word(Call& call, const WordArgs& args) {
  return on_encoder(
      call, args.word.size(), [&](const auto& encoder) { return encoder.encode_word(args.word); },
      [&](const auto& ids) { return to_list(call.core, *ids); });
}

constexpr auto kEncodeWord = method("encode_word", encode_word, Uses::Shared, kRuntimeErrors,
                                    "Encode one already-pretokenized word without PAT or special-token handling.",
                                    params(arg(&WordArgs::word, "word")));

struct WordsArgs {
  std::vector<std::string> words;
};

PyObject* encode_words(Call& call, const WordsArgs& args) {
  // The views point into args.words, which stays alive for the whole call.
  const std::vector<std::string_view> views(args.words.begin(), args.words.end());
  std::size_t bytes = 0;
  // The summed length decides whether the lock is released, e.g. ["ab", "cde"] gives 5 bytes.
  for (const std::string_view word : views) bytes += word.size();
  return on_encoder(
      call, bytes, [&](const auto& encoder) { return encoder.encode_words(views); },
      [&](const auto& encoded) -> PyObject* {
        Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(encoded.size())));
        if (!list) return nullptr;
        for (std::size_t i = 0; i < encoded.size(); ++i) {
          PyObject* ids = to_list(call.core, *encoded[i]);
          // If a conversion fails, the partly filled list is dropped by its Ref; PyList_SetItem
          // steals each list, so none is leaked.
          if (ids == nullptr) return nullptr;
          PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), ids);
        }
        return list.release();
      });
}

constexpr auto kEncodeWords = method("encode_words", encode_words, Uses::Shared, kRuntimeErrors,
                                     "Encode multiple already-pretokenized words.",
                                     params(arg(&WordsArgs::words, "words")));

struct TextArgs {
  std::string_view text;
};

constexpr auto kTextParams = params(arg(&TextArgs::text, "text"));

PyObject* encode_to_numpy(Call& call, const TextArgs& args) {
  // ids_to_numpy takes over the vector, so the array reads the ids without a copy.
  return encode_text(call, args.text, [](TokenIds&& ids) { return ids_to_numpy(std::move(ids)); });
}

constexpr auto kEncodeToNumpy = method("encode_to_numpy", encode_to_numpy, Uses::Shared, kRuntimeErrors,
                                       "Encode an arbitrary string into a NumPy `uint32` array of token ids.",
                                       kTextParams);

PyObject* encode(Call& call, const TextArgs& args) {
  // Builds a list through the handle's IdLists instead of an array.
  return encode_text(call, args.text, [&](const TokenIds& ids) { return to_list(call.core, ids); });
}

constexpr auto kEncode = method("encode", encode, Uses::Shared, kRuntimeErrors,
                                "Encode an arbitrary string into a Python list of token ids.", kTextParams);

struct FileArgs {
  Path path;
  std::uint64_t num_chunks;
};

PyObject* encode_file(Call& call, const FileArgs& args) {
  // Always interruptible with a stop token, whatever the size of the file.
  return call.interruptible(
      [&](const EncoderHandle& handle, const std::stop_token& stop) {
        return std::visit([&](const auto& encoder) { return encoder->encode_file(args.path.value, args.num_chunks, stop); },
                          handle.encoder);
      },
      [](TokenIds&& ids) { return ids_to_numpy(std::move(ids)); });
}

constexpr auto kEncodeFile = method("encode_file", encode_file, Uses::Shared, kRuntimeErrors,
                                    "Encode a file into a NumPy `uint32` array of token ids.",
                                    params(arg(&FileArgs::path, "path"), arg(&FileArgs::num_chunks, "num_chunks")));

struct DecodeArgs {
  TokenIdsArgument idxs;
};

PyObject* decode(Call& call, const DecodeArgs& args) {
  // The input size is the id count times sizeof(Idx), e.g. 1000 ids give 4000 bytes compared with
  // kReleaseLockBytes.
  return on_encoder(
      call, args.idxs.ids.size() * sizeof(Idx), [&](const auto& encoder) { return encoder.decode(args.idxs.ids); },
      [](const std::string& text) { return text_to_python(text); });
}

constexpr auto kDecode =
    method("decode", decode, Uses::Shared, kRuntimeErrors,
           "Decode token ids back into a UTF-8 string.\n\nAccepts either a Python sequence of ints or a NumPy `uint32` array.",
           params(arg(&DecodeArgs::idxs, "idxs")));

constexpr Method kMethods[] = {
    bind_method<kPreTokenizer>(),  bind_method<kEncodeWord>(), bind_method<kEncodeWords>(),
    bind_method<kEncodeToNumpy>(), bind_method<kEncode>(),     bind_method<kEncodeFile>(),
    bind_method<kDecode>(),
};

}  // namespace

PyObject* new_encoder(AnyEncoder&& encoder) {
  // The encoder's dense_id_bound sizes the IdLists that to_list uses for every list this handle
  // returns.
  const std::size_t bound = std::visit([](const auto& core) { return core->dense_id_bound(); }, encoder);
  return new_object(module_types().bpe_encoder_base, EncoderHandle{std::move(encoder), IdLists(bound)});
}

// Binds the constructor and the seven methods in kMethods to the owning type added at module
// import.
const ClassDecl kBpeEncoderBaseClass = owning_class<EncoderHandle>(bind_constructor<kConstructor>(), kMethods);

}  // namespace vellum::py
