/*
 * Builds Python heap types and module-level functions from class declarations, storing every
 * docstring, type name and method or property table for the life of the process. add_class turns a
 * ClassDecl into a slot list and flags, names the type after the module's definition name, creates
 * it and adds it to the module. add_functions builds a method table the same way and hands it to
 * the module. Strings and tables sit in static deques, so appending never moves earlier entries.
 */
#include "py/classes.hpp"

#include <deque>
#include <string>
#include <vector>

namespace vellum::py {
namespace {

// Docstrings, names and member tables live as long as the process: heap types keep pointers
// into them, and the classes are created once per process.
std::deque<std::string>& lasting_strings() {
  // A deque, not a vector: growing it never moves the stored strings, so earlier c_str() pointers
  // stay valid.
  static std::deque<std::string> strings;
  return strings;
}

const char* keep(std::string text) { return lasting_strings().emplace_back(std::move(text)).c_str(); }

const char* method_doc(const Method& method, bool with_self) {
  // A signature line followed by "\n--\n\n" is the docstring form from which CPython takes
  // __text_signature__; the description becomes the body.
  std::string doc = text_signature(method.name, method.params, with_self) + "\n--\n\n";
  if (method.description != nullptr) doc += method.description;
  return keep(std::move(doc));
}

// Each call appends a new table, so the data() pointers of earlier tables stay valid. Module
// functions pass with_self false.
PyMethodDef* method_table(std::span<const Method> methods, bool with_self = true) {
  static std::deque<std::vector<PyMethodDef>> tables;
  auto& table = tables.emplace_back();
  for (const Method& method : methods) {
    // METH_FASTCALL | METH_KEYWORDS tells CPython to call the entry with the FastMethod signature
    // despite the PyCFunction type.
    table.push_back(PyMethodDef{method.name, reinterpret_cast<PyCFunction>(
                                                 reinterpret_cast<void (*)()>(method.function)),
                                METH_FASTCALL | METH_KEYWORDS, method_doc(method, with_self)});
  }
  // CPython stops reading the table at the entry with a null name.
  table.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
  return table.data();
}

PyGetSetDef* property_table(std::span<const Property> properties) {
  static std::deque<std::vector<PyGetSetDef>> tables;
  auto& table = tables.emplace_back();
  for (const Property& property : properties) {
    // The null setter makes every property read-only.
    table.push_back(PyGetSetDef{property.name, property.get, nullptr, property.description, nullptr});
  }
  table.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});
  return table.data();
}

}  // namespace

PyTypeObject* add_class(PyObject* module, const ClassDecl& decl, PyObject* base) {
  std::vector<PyType_Slot> slots;
  const Constructor& constructor = decl.constructor;
  if (constructor.documented) {
    const std::string doc = text_signature(decl.name, constructor.params, false) + "\n--\n\n";
    slots.push_back({Py_tp_doc, const_cast<char*>(keep(doc))});
  }
  if (constructor.function != nullptr) slots.push_back({Py_tp_new, reinterpret_cast<void*>(constructor.function)});
  if (decl.dealloc != nullptr) slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(decl.dealloc)});
  if (!decl.methods.empty()) slots.push_back({Py_tp_methods, method_table(decl.methods)});
  if (!decl.properties.empty()) slots.push_back({Py_tp_getset, property_table(decl.properties)});
  // A zero slot ends the slot list.
  slots.push_back({0, nullptr});

  unsigned int flags = Py_TPFLAGS_DEFAULT;
  if (decl.subclassable) flags |= Py_TPFLAGS_BASETYPE;
  if (constructor.function == nullptr) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;

  // The name the module was defined with ("_lib"), not the dotted one it was imported as.
  const PyModuleDef* definition = PyModule_GetDef(module);
  if (definition == nullptr) return nullptr;
  const char* module_name = definition->m_name;
  // For "_lib" and "PreTokenizer" this gives "_lib.PreTokenizer".
  PyType_Spec spec{keep(std::string(module_name) + "." + decl.name), decl.basicsize, 0, flags, slots.data()};
  PyObject* type = PyType_FromModuleAndSpec(module, &spec, base);
  if (type == nullptr) return nullptr;
  // PyModule_AddObjectRef takes its own reference, so on failure only the creation reference is
  // dropped; on success that reference goes to the caller.
  if (PyModule_AddObjectRef(module, decl.name, type) < 0) {
    Py_DECREF(type);
    return nullptr;
  }
  return reinterpret_cast<PyTypeObject*>(type);
}

bool add_functions(PyObject* module, std::span<const Method> functions) {
  return PyModule_AddFunctions(module, method_table(functions, false)) == 0;
}

}  // namespace vellum::py
