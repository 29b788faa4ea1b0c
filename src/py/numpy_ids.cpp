/*
 * Moves token ids between C++ vectors and NumPy arrays. Outgoing ids are moved into a heap vector
 * owned by an _IdBuffer object, which exposes that storage through the buffer protocol;
 * numpy.frombuffer wraps the buffer and keeps the owner alive, so the ids are not copied. Offsets
 * go by another path: they are copied into a bytearray first. Incoming arguments are read as a
 * uint32 buffer when one fits, otherwise item by item as integers. create_id_buffer_type must run
 * before ids_to_numpy, which allocates from the type it sets.
 */
#include "py/numpy_ids.hpp"

#include <cstring>
#include <string_view>

#include "py/references.hpp"

namespace vellum::py {
namespace {

constexpr const char* kIdxsMessage = "idxs must be a sequence[int] or a numpy.ndarray[uint32]";

struct IdBuffer {
  PyObject_HEAD
  std::vector<Idx>* ids;
};

// Set by create_id_buffer_type and kept for the process; ids_to_numpy allocates from it.
PyTypeObject* id_buffer_type = nullptr;

int id_buffer_getbuffer(PyObject* self, Py_buffer* view, int flags) {
  auto* ids = reinterpret_cast<IdBuffer*>(self)->ids;
  // The byte length is the element count times sizeof(Idx), e.g. 3 ids give 12 bytes; the view
  // takes a reference to self, so the vector lives as long as any array over it.
  return PyBuffer_FillInfo(view, self, ids->data(), static_cast<Py_ssize_t>(ids->size() * sizeof(Idx)), 0, flags);
}

void id_buffer_dealloc(PyObject* self) {
  // The type is read before the object is freed, because the instance holds a reference to its
  // heap type that must be dropped last.
  PyTypeObject* type = Py_TYPE(self);
  delete reinterpret_cast<IdBuffer*>(self)->ids;
  reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
  Py_DECREF(type);
}

PyType_Slot id_buffer_slots[] = {
    {Py_bf_getbuffer, reinterpret_cast<void*>(id_buffer_getbuffer)},
    {Py_tp_dealloc, reinterpret_cast<void*>(id_buffer_dealloc)},
    {0, nullptr},
};


// Returns false so that callers can write return raise_idxs_type_error().
bool raise_idxs_type_error() {
  PyErr_SetString(PyExc_TypeError, kIdxsMessage);
  return false;
}

// A one-dimensional array of 4-byte unsigned native integers, read at any stride.
bool read_uint32_buffer(PyObject* value, std::vector<Idx>& out) {
  Py_buffer view;
  // PyBUF_RECORDS_RO asks for shape, strides and format; on failure the error is cleared so that
  // convert_arg can go on to the sequence path.
  if (PyObject_GetBuffer(value, &view, PyBUF_RECORDS_RO) < 0) {
    PyErr_Clear();
    return false;
  }
  // A missing format means unsigned bytes, whose itemsize of 1 fails the check below.
  const std::string_view format = view.format == nullptr ? "B" : view.format;
  // Only a one-dimensional array of 4-byte "I", "=I" or "<I" items passes; int32 ("i") or uint64
  // arrays fall through to the item-by-item path.
  const bool usable = view.ndim == 1 && view.itemsize == 4 && (format == "I" || format == "=I" || format == "<I");
  if (usable) {
    out.resize(static_cast<std::size_t>(view.shape[0]));
    const char* item = static_cast<const char*>(view.buf);
    // Steps by the stride, e.g. arr[::2] of uint32 has stride 8 and yields every other item;
    // memcpy copies each item without needing it to be aligned.
    for (std::size_t i = 0; i < out.size(); ++i, item += view.strides[0]) std::memcpy(&out[i], item, sizeof(Idx));
  }
  PyBuffer_Release(&view);
  return usable;
}

}  // namespace

bool create_id_buffer_type(PyObject* module) {
  const PyModuleDef* definition = PyModule_GetDef(module);
  if (definition == nullptr) return false;
  const char* module_name = definition->m_name;
  // Static, so the string outlives the spec that points into it; the name is computed on the first
  // call only, giving "_lib._IdBuffer" for this module.
  static const std::string name = std::string(module_name) + "._IdBuffer";
  static PyType_Spec id_buffer_spec = {name.c_str(), sizeof(IdBuffer), 0,
                                       Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, id_buffer_slots};
  // The heap type is kept in id_buffer_type rather than added to the module, so Python code cannot
  // reach it by name; DISALLOW_INSTANTIATION also blocks calling it.
  id_buffer_type = reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(module, &id_buffer_spec, nullptr));
  return id_buffer_type != nullptr;
}

namespace {

// numpy.`name`, looked up once per name and kept for the life of the process; nullptr with an
// exception set when NumPy cannot be imported (a failed look-up is tried again next time).
PyObject* numpy_attribute(PyObject*& slot, const char* name) {
  // The slot holds a new reference that is never released; if the import or look-up fails, it
  // stays nullptr with the exception set.
  if (slot == nullptr) {
    const Ref numpy = Ref::steal(PyImport_ImportModule("numpy"));
    if (numpy) slot = PyObject_GetAttrString(numpy.get(), name);
  }
  return slot;
}

// numpy.frombuffer(buffer, dtype), dtype named by `name`.
PyObject* from_buffer(PyObject* buffer, PyObject*& dtype_slot, const char* dtype) {
  // Shared by every caller; each caller passes its own static slot for its dtype.
  static PyObject* frombuffer = nullptr;
  if (numpy_attribute(frombuffer, "frombuffer") == nullptr || numpy_attribute(dtype_slot, dtype) == nullptr) {
    return nullptr;
  }
  return PyObject_CallFunctionObjArgs(frombuffer, buffer, dtype_slot, nullptr);
}

}  // namespace

PyObject* ids_to_numpy(std::vector<Idx>&& ids) {
  static PyObject* uint32 = nullptr;
  // A nothrow new turns an allocation failure into MemoryError instead of a C++ exception escaping
  // into Python.
  auto* owned = new (std::nothrow) std::vector<Idx>(std::move(ids));
  if (owned == nullptr) return PyErr_NoMemory();
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(id_buffer_type, Py_tp_alloc));
  Ref owner = Ref::steal(alloc(id_buffer_type, 0));
  if (!owner) {
    // The owner does not hold the vector yet, so it is deleted here.
    delete owned;
    return nullptr;
  }
  // From here the owner's dealloc frees the vector, even when from_buffer fails and the Ref drops
  // the owner.
  reinterpret_cast<IdBuffer*>(owner.get())->ids = owned;
  return from_buffer(owner.get(), uint32, "uint32");
}

PyObject* offsets_to_numpy(std::vector<std::int64_t>&& offsets) {
  static PyObject* int64 = nullptr;
  // The offsets are copied as raw bytes, e.g. 3 offsets become 24 bytes; the vector passed in is
  // not taken over.
  const Ref bytes = Ref::steal(PyByteArray_FromStringAndSize(
      reinterpret_cast<const char*>(offsets.data()), static_cast<Py_ssize_t>(offsets.size() * sizeof(std::int64_t))));
  if (!bytes) return nullptr;
  return from_buffer(bytes.get(), int64, "int64");
}

bool convert_arg(PyObject* value, const char*, TokenIdsArgument& argument) {
  std::vector<Idx>& out = argument.ids;
  // str is rejected first because it is itself a sequence.
  if (PyUnicode_Check(value)) return raise_idxs_type_error();
  // A bytes object passes the buffer check but has format "B", so it falls through; as a sequence
  // of ints, b"\x01\x02" then reads as ids [1, 2].
  if (PyObject_CheckBuffer(value) && read_uint32_buffer(value, out)) return true;
  if (!PySequence_Check(value)) return raise_idxs_type_error();
  const Ref iterator = Ref::steal(PyObject_GetIter(value));
  // The comma expression clears the iterator error and then raises the TypeError.
  if (!iterator) return PyErr_Clear(), raise_idxs_type_error();
  out.clear();
  const Py_ssize_t hint = PySequence_Size(value);
  // The size is only a hint for reserve; zero or negative sizes reserve nothing.
  if (hint > 0) out.reserve(static_cast<std::size_t>(hint));
  while (const Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
    const Ref index = Ref::steal(PyNumber_Index(item.get()));
    const unsigned long long id = index ? PyLong_AsUnsignedLongLong(index.get()) : 0;
    // PyNumber_Index accepts ints and objects with __index__, but not floats; negatives make the
    // unsigned conversion fail, and values above 2^32-1 are rejected, all as the same TypeError.
    if (!index || PyErr_Occurred() || id > 0xFFFFFFFFull) {
      PyErr_Clear();
      return raise_idxs_type_error();
    }
    out.push_back(static_cast<Idx>(id));
  }
  // An error raised by the iteration itself also becomes the TypeError.
  if (PyErr_Occurred()) return PyErr_Clear(), raise_idxs_type_error();
  return true;
}

}  // namespace vellum::py
