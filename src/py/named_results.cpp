/*
 * Creates a struct-sequence type from its descriptor and adds it to the module under the part
 * after the last dot, e.g. "a.b.Pair" becomes Pair.
 */
#include "py/named_results.hpp"

#include <cstring>

namespace vellum::py {

PyTypeObject* add_result_type(PyObject* module, PyStructSequence_Desc& desc) {
  PyTypeObject* type = PyStructSequence_NewType(&desc);
  if (type == nullptr) return nullptr;
  const char* dot = std::strrchr(desc.name, '.');
  if (PyModule_AddObjectRef(module, dot == nullptr ? desc.name : dot + 1, reinterpret_cast<PyObject*>(type)) != 0) {
    Py_DECREF(type);
    return nullptr;
  }
  return type;
}

}  // namespace vellum::py
