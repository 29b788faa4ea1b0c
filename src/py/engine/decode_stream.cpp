// The DecodeStream class of _engine: text from ids that arrive one at a time, as a model
// generates them. Each step decodes the tokens since the last text it returned and the one
// before them (what a decoder needs to know where a word starts), so a step costs the same at
// the end of a long generation as at its start; it returns the new text once it does not end in
// U+FFFD (the middle of a character), else None.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "py/encoder_object.hpp"
#include "py/engine/engine_types.hpp"
#include "py/method.hpp"

namespace vellum::py {
namespace {

using Call = py::Call<StreamState>;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The text of `ids` as Tokenizer.decode gives it: the skipped ids left out, the tokenizer's
// prefix taken off the start.
Result<std::string> stream_text(const StreamState& state, const std::vector<Idx>& ids) {
  std::vector<Idx> kept;
  const std::vector<Idx>* decoded = &ids;
  if (!state.skipped.empty()) {
    kept.reserve(ids.size());
    for (const Idx id : ids) {
      if (!std::binary_search(state.skipped.begin(), state.skipped.end(), id)) kept.push_back(id);
    }
    decoded = &kept;
  }
  auto text = std::visit([&](const auto& encoder) { return encoder->decode(*decoded); }, state.encoder);
  if (text && !state.text_prefix.empty() && text->starts_with(state.text_prefix)) text->erase(0, state.text_prefix.size());
  return text;
}

PyObject* raise_cannot_decode(const Error& error) {
  PyErr_Format(PyExc_ValueError, "cannot decode: %s", error.message().c_str());
  return nullptr;
}

struct CreateArgs {
  Instance<EngineHandle> engine;
  TokenIdsArgument skipped;
  std::string text_prefix;
};

PyObject* create(PyTypeObject*, const CreateArgs& args) {
  StreamState state{args.engine.get()->value->encoder, args.skipped.ids, args.text_prefix, {}, {}, 0};
  std::sort(state.skipped.begin(), state.skipped.end());
  return new_object(engine_types().decode_stream, std::move(state));
}

constexpr auto kConstructor = constructor<StreamState>(
    create, kValueErrors,
    params(arg(&CreateArgs::engine, "engine"), arg(&CreateArgs::skipped, "skipped"),
           arg(&CreateArgs::text_prefix, "text_prefix")));

struct StepArgs {
  AnyObject id;
};

// Appends the id or ids of `value` to `ids`; false with an exception set when it holds no ids.
bool append_ids(PyObject* value, std::vector<Idx>& ids) {
  if (PyLong_Check(value)) {
    const unsigned long long id = PyLong_AsUnsignedLongLong(value);
    if (id == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    if (id > UINT32_MAX) {
      PyErr_SetString(PyExc_OverflowError, "a token id must fit in 32 bits");
      return false;
    }
    ids.push_back(static_cast<Idx>(id));
    return true;
  }
  TokenIdsArgument more;
  if (!convert_arg(value, "id", more)) return false;
  ids.insert(ids.end(), more.ids.begin(), more.ids.end());
  return true;
}

PyObject* step(Call& call, const StepArgs& args) {
  StreamState& state = call.core;
  const std::size_t before = state.ids.size();
  if (!append_ids(args.id.object, state.ids)) return nullptr;
  auto text = stream_text(state, state.ids);
  if (!text) {
    state.ids.resize(before);  // the stream stays as it was
    return raise_cannot_decode(text.error());
  }
  if (text->size() <= state.prefix.size() || text->ends_with(kReplacement)) Py_RETURN_NONE;
  if (!text->starts_with(state.prefix)) {
    state.ids.resize(before);
    PyErr_SetString(PyExc_ValueError, "the tokens decode to text that does not start with the text already returned");
    return nullptr;
  }
  const std::string_view added = std::string_view(*text).substr(state.prefix.size());
  Ref result = Ref::steal(PyUnicode_FromStringAndSize(added.data(), static_cast<Py_ssize_t>(added.size())));
  if (!result) return nullptr;
  const std::size_t next_prefix_index = state.ids.size() - state.prefix_index;
  state.ids.erase(state.ids.begin(), state.ids.begin() + static_cast<std::ptrdiff_t>(state.prefix_index));
  auto prefix = stream_text(state, state.ids);
  if (!prefix) return raise_cannot_decode(prefix.error());
  state.prefix = *std::move(prefix);
  state.prefix_index = next_prefix_index;
  return result.release();
}

constexpr auto kStep = method("step", step, Uses::Exclusive, kValueErrors,
                              "The text that `id` (an id, or several in order) completes, None if it completes "
                              "none yet.",
                              params(arg(&StepArgs::id, "id")));

constexpr Method kMethods[] = {bind_method<kStep>()};

}  // namespace

const ClassDecl kDecodeStreamClass = owning_class<StreamState>(bind_constructor<kConstructor>(), kMethods);

}  // namespace vellum::py
