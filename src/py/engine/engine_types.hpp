// The classes of _engine, the module that the pure-Python layer builds on, and the argument
// types of its calls: token bytes, merges given as byte pairs, lists of texts, bytes-like data
// and file writers.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "bpe/encoder/encoder.hpp"
#include "bpe/encoder/special_rules.hpp"
#include "bpe/id_tokens.hpp"
#include "bpe/units.hpp"
#include "py/classes.hpp"
#include "util/file.hpp"
#include "py/id_lists.hpp"
#include "py/numpy_ids.hpp"
#include "py/references.hpp"

namespace vellum::py {

// An Engine object's value: its encoder and the int objects its lists of ids share.
struct EngineHandle {
  AnyEncoder encoder;
  IdLists lists;
};

// A FileWriter object's value: the core's writer of the file, until the file is put in place or
// discarded.
struct PendingFile {
  std::optional<BufferedWriter> writer;
};

// A DecodeStream object's value: the encoder it decodes with, the ids it leaves out (sorted) and
// the prefix it takes off a text's start, then its place in the stream: the ids since the text
// it returned last and the one before them, the text of the ids before that point, and where
// that point is.
struct StreamState {
  AnyEncoder encoder;
  std::vector<Idx> skipped;
  std::string text_prefix;
  std::vector<Idx> ids;
  std::string prefix;
  std::size_t prefix_index = 0;
};

struct EngineTypes {
  PyTypeObject* engine = nullptr;
  PyTypeObject* decode_stream = nullptr;
  PyTypeObject* special_rules = nullptr;
  PyTypeObject* file_writer = nullptr;
  PyTypeObject* text_documents_run = nullptr;
  PyTypeObject* json_lines_run = nullptr;
};

// Filled by module initialisation; the references live as long as the process.
EngineTypes& engine_types();

template <>
struct ClassOf<EngineHandle> {
  static constexpr const char* name = "Engine";
  static PyTypeObject* type() { return engine_types().engine; }
};

template <>
struct ClassOf<SpecialRules> {
  static constexpr const char* name = "SpecialRules";
  static PyTypeObject* type() { return engine_types().special_rules; }
};

template <>
struct ClassOf<StreamState> {
  static constexpr const char* name = "DecodeStream";
  static PyTypeObject* type() { return engine_types().decode_stream; }
};

template <>
struct ClassOf<PendingFile> {
  static constexpr const char* name = "FileWriter";
  static PyTypeObject* type() { return engine_types().file_writer; }
};

extern const ClassDecl kEngineClass;
extern const ClassDecl kSpecialRulesClass;
extern const ClassDecl kDecodeStreamClass;
extern const ClassDecl kFileWriterClass;
// The named results of the Engine's two readers of document files.
extern PyStructSequence_Desc kTextDocumentsRunDesc;
extern PyStructSequence_Desc kJsonLinesRunDesc;

// Module-level functions: files of every format the layer reads and writes, the byte-level
// token text of other tools, and the parts of a model of _lib.
std::span<const Method> format_functions();
// Module-level functions: counting file segments from their bytes into word-counter files.
std::span<const Method> counting_functions();
// Module-level functions: putting files written by FileWriter objects in place together.
std::span<const Method> file_writer_functions();

// The units of a token given as its bytes: the bytes themselves, or their canonical decoding.
template <class Unit>
Units<Unit> units_of_bytes(std::string_view bytes) {
  if constexpr (std::is_same_v<Unit, std::uint8_t>) {
    return Units<Unit>(bytes.begin(), bytes.end());
  } else {
    return decode_canonical(bytes);
  }
}

// The vocabulary of tokens given as bytes, with their ids (of equal length), in the given order.
template <class Unit>
IdTokens<Unit> vocabulary_of(const std::vector<std::string>& tokens, const std::vector<Idx>& ids) {
  IdTokens<Unit> vocabulary;
  vocabulary.reserve(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) vocabulary.emplace_back(ids[i], make_token(units_of_bytes<Unit>(tokens[i])));
  return vocabulary;
}

// A sequence of bytes objects.
struct ByteStrings {
  std::vector<std::string> items;
};

// A sequence of (left bytes, right bytes) or (left, right, frequency) tuples.
struct MergeItems {
  struct Item {
    std::string left;
    std::string right;
    std::int64_t frequency = 0;
  };
  std::vector<Item> items;
};

// A sequence of str, each referenced for as long as the argument lives, so that the views stay
// valid while the call runs without the interpreter lock.
struct TextList {
  std::vector<Ref> objects;
  std::vector<std::string_view> views;
};

// A bytes-like argument (bytes, bytearray, a contiguous NumPy array), viewed as its bytes while
// the call runs.
class ByteView {
 public:
  ByteView() = default;
  ByteView(const ByteView&) = delete;
  ByteView& operator=(const ByteView&) = delete;
  ~ByteView() {
    if (held_) PyBuffer_Release(&view_);
  }
  bool hold(PyObject* value) {
    held_ = PyObject_GetBuffer(value, &view_, PyBUF_SIMPLE) == 0;
    return held_;
  }
  std::string_view bytes() const {
    return held_ ? std::string_view(static_cast<const char*>(view_.buf), static_cast<std::size_t>(view_.len))
                 : std::string_view();
  }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

// A sequence of FileWriter objects, each referenced while the call runs.
struct FileWriters {
  std::vector<Ref> objects;
};

bool convert_arg(PyObject* value, const char* name, ByteView& out);
bool convert_arg(PyObject* value, const char* name, FileWriters& out);
bool convert_arg(PyObject* value, const char* name, ByteStrings& out);
// ValueError unless there are as many tokens as ids; false when raised.
bool check_lengths(const ByteStrings& tokens, const TokenIdsArgument& ids);
bool convert_arg(PyObject* value, const char* name, MergeItems& out);
bool convert_arg(PyObject* value, const char* name, TextList& out);

// A new list of bytes objects.
PyObject* bytes_list(const std::vector<std::string>& items);

}  // namespace vellum::py
