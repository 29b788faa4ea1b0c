// Initialisation of the extension module _engine: the Engine and SpecialRules classes and their
// named results, FileWriter, the file functions that the pure-Python layer builds on, on the
// binder of _lib, and DEFAULT_PATTERN, the core's word pattern, so that Python spells it out from
// its one definition. A failure while creating a class fails the import.
#include "py/engine/engine_types.hpp"
#include "py/errors.hpp"
#include "py/interrupts.hpp"
#include "py/named_results.hpp"
#include "py/numpy_ids.hpp"
#include "pretokenizer/default_scanner.hpp"

namespace vellum::py {

EngineTypes& engine_types() {
  static EngineTypes types;
  return types;
}

namespace {

PyModuleDef module_definition = {PyModuleDef_HEAD_INIT, "_engine", nullptr, -1, nullptr,
                                 nullptr, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace vellum::py

PyMODINIT_FUNC PyInit__engine() {
  using namespace vellum::py;
  Ref module = Ref::steal(PyModule_Create(&module_definition));
  if (!module || !load_exception_types() || !load_main_thread() || !create_id_buffer_type(module.get())) {
    return nullptr;
  }
  EngineTypes& types = engine_types();
  types.engine = add_class(module.get(), kEngineClass);
  if (types.engine == nullptr) return nullptr;
  types.special_rules = add_class(module.get(), kSpecialRulesClass);
  if (types.special_rules == nullptr) return nullptr;
  types.decode_stream = add_class(module.get(), kDecodeStreamClass);
  if (types.decode_stream == nullptr) return nullptr;
  types.file_writer = add_class(module.get(), kFileWriterClass);
  if (types.file_writer == nullptr) return nullptr;
  types.text_documents_run = add_result_type(module.get(), kTextDocumentsRunDesc);
  if (types.text_documents_run == nullptr) return nullptr;
  types.json_lines_run = add_result_type(module.get(), kJsonLinesRunDesc);
  if (types.json_lines_run == nullptr || !add_functions(module.get(), format_functions()) ||
      !add_functions(module.get(), counting_functions()) || !add_functions(module.get(), file_writer_functions())) {
    return nullptr;
  }
  const Ref pattern = Ref::steal(
      PyUnicode_FromStringAndSize(vellum::kDefaultPattern.data(), static_cast<Py_ssize_t>(vellum::kDefaultPattern.size())));
  if (!pattern || PyModule_AddObjectRef(module.get(), "DEFAULT_PATTERN", pattern.get()) != 0) return nullptr;
  return module.release();
}
