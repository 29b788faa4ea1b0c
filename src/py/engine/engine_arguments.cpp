/*
 * Converts the arguments of _engine's calls into the C++ types that engine_types.hpp declares.
 * Sequence arguments go through one helper that refuses str and bytes, walks the rest with an
 * iterator and hands each item to a per-type check or conversion that appends to `out`. Every
 * converter returns false with a Python exception set on failure and may leave `out` partly
 * filled. Texts and writers are kept referenced, so their data outlives the conversion. A length
 * check and a builder of bytes lists complete the set.
 */
#include <string_view>

#include "py/convert.hpp"
#include "py/engine/engine_types.hpp"

namespace vellum::py {
namespace {

// Calls `each(item)` for every item of a sequence argument (a str is refused).
template <class Each>
bool for_each_item(PyObject* value, const char* name, Each&& each) {
  // str and bytes pass PySequence_Check, but as one argument they would be read as characters or
  // ints, so they are refused before iterating.
  if (PyUnicode_Check(value) || PyBytes_Check(value) || !PySequence_Check(value)) {
    return raise_cannot_convert(value, name, "Sequence");
  }
  const Ref iterator = Ref::steal(PyObject_GetIter(value));
  if (!iterator) return false;
  // PyIter_Next returns null both at the end and on an error, so the loop stops either way and the
  // final PyErr_Occurred tells the two apart.
  while (const Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
    if (!each(item.get())) return false;
  }
  return !PyErr_Occurred();
}

bool convert_bytes(PyObject* value, const char* name, std::string& out) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (!PyBytes_Check(value)) return raise_cannot_convert(value, name, "bytes");
  if (PyBytes_AsStringAndSize(value, &data, &size) < 0) return false;
  out.assign(data, static_cast<std::size_t>(size));
  return true;
}

}  // namespace

bool convert_arg(PyObject* value, const char* name, ByteView& out) {
  // A failed hold leaves the buffer protocol's exception set; it is cleared so that the uniform
  // "cannot convert" error replaces it.
  if (out.hold(value)) return true;
  PyErr_Clear();
  return raise_cannot_convert(value, name, "bytes-like object");
}

bool convert_arg(PyObject* value, const char* name, FileWriters& out) {
  return for_each_item(value, name, [&](PyObject* item) {
    if (!check_instance(item, engine_types().file_writer, name)) return false;
    // The reference keeps the writer alive for the call, which put_in_place relies on when it
    // borrows each one.
    out.objects.push_back(Ref::borrow(item));
    return true;
  });
}

bool convert_arg(PyObject* value, const char* name, ByteStrings& out) {
  // The string is emplaced before it is filled, so a failed item leaves an empty last entry behind
  // the false result.
  return for_each_item(value, name, [&](PyObject* item) { return convert_bytes(item, name, out.items.emplace_back()); });
}

bool convert_arg(PyObject* value, const char* name, MergeItems& out) {
  return for_each_item(value, name, [&](PyObject* item) {
    if (!PyTuple_Check(item)) return raise_cannot_convert(item, name, "tuple");
    const Py_ssize_t size = PyTuple_Size(item);
    if (size != 2 && size != 3) {
      PyErr_Format(PyExc_TypeError, "argument '%s': a merge is a tuple of 2 or 3 items, not %zd", name, size);
      return false;
    }
    MergeItems::Item& merge = out.items.emplace_back();
    if (!convert_bytes(PyTuple_GetItem(item, 0), name, merge.left) ||
        !convert_bytes(PyTuple_GetItem(item, 1), name, merge.right)) {
      return false;
    }
    // A 2-tuple keeps the default frequency: (b"a", b"b") gives 0, while (b"a", b"b", 7) gives 7.
    return size == 2 || convert_i64(PyTuple_GetItem(item, 2), name, merge.frequency);
  });
}

bool convert_arg(PyObject* value, const char* name, TextList& out) {
  return for_each_item(value, name, [&](PyObject* item) {
    std::string_view text;
    if (!convert_text(item, name, text)) return false;
    // Holding the str keeps the view, which points into that object's data, valid while the call
    // runs without the interpreter lock.
    out.objects.push_back(Ref::borrow(item));
    out.views.push_back(text);
    return true;
  });
}

bool check_lengths(const ByteStrings& tokens, const TokenIdsArgument& ids) {
  if (tokens.items.size() == ids.ids.size()) return true;
  PyErr_SetString(PyExc_ValueError, "tokens and ids differ in length");
  return false;
}

PyObject* bytes_list(const std::vector<std::string>& items) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = PyBytes_FromStringAndSize(items[i].data(), static_cast<Py_ssize_t>(items[i].size()));
    // On failure the partly filled list is freed when `list` is destroyed; PyList_SetItem steals
    // each new bytes object, so no decref follows it.
    if (item == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

}  // namespace vellum::py
