// Named results: a result of more than two items crosses to Python as a struct sequence, a tuple
// whose items also have names and documentation, so that Python reads it by name. Use with the
// interpreter lock held.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "py/references.hpp"

namespace vellum::py {

// Makes the type that `desc` describes (its name "package.module.Name") and adds it to `module`
// as Name; nullptr with an exception set on failure. The type lives as long as the process.
PyTypeObject* add_result_type(PyObject* module, PyStructSequence_Desc& desc);

// A new result of `type` whose items are made in order by `make_items`, each a callable that
// returns a new reference or nullptr with an exception set; nullptr at the first that fails, so
// that none runs with an exception pending.
template <class... MakeItem>
PyObject* new_result(PyTypeObject* type, MakeItem&&... make_items) {
  Ref result = Ref::steal(PyStructSequence_New(type));
  if (!result) return nullptr;
  Py_ssize_t index = 0;
  const auto put = [&](PyObject* item) {
    if (item == nullptr) return false;
    PyStructSequence_SetItem(result.get(), index++, item);
    return true;
  };
  return (put(make_items()) && ...) ? result.release() : nullptr;
}

}  // namespace vellum::py
