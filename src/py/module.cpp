// Initialisation of the extension module _lib: exactly ten classes, added in a fixed order;
// no module-level functions or constants. A failure while creating a class fails the import.
#include "py/errors.hpp"
#include "py/interrupts.hpp"
#include "py/module_types.hpp"
#include "py/numpy_ids.hpp"
#include "py/references.hpp"

namespace vellum::py {

// A function-local static, so the table of type pointers is built on first use and then shared by
// every class file that reads it, such as new_encoder reading bpe_encoder_base.
ModuleTypes& module_types() {
  static ModuleTypes types;
  return types;
}

namespace {

bool add_classes(PyObject* module) {
  ModuleTypes& types = module_types();
  // Each new type is stored in its slot before the next add runs, so a later class can read its
  // base from the table; the && chain stops at the first nullptr.
  auto add = [module](PyTypeObject*& slot, const ClassDecl& decl, PyTypeObject* base = nullptr) {
    slot = add_class(module, decl, reinterpret_cast<PyObject*>(base));
    return slot != nullptr;
  };
  return add(types.bpe_trainer_base, kBpeTrainerBaseClass) &&
         add(types.unicode_bigram_selection, kUnicodeBigramSelectionClass) &&
         add(types.bpe_model_base, kBpeModelBaseClass) &&
         add(types.bpe_trainer_u8_idx, kBpeTrainerU8IdxClass, types.bpe_trainer_base) &&
         add(types.bpe_trainer_character_char_idx, kBpeTrainerCharacterCharIdxClass,
             types.bpe_trainer_base) &&
         add(types.vocabulary, kVocabularyClass) &&
         add(types.pre_tokenizer, kPreTokenizerClass) &&
         add(types.bigram_counter, kBigramCounterClass) &&
         add(types.word_counter, kWordCounterClass) &&
         add(types.bpe_encoder_base, kBpeEncoderBaseClass);
}

// A size of -1 declares a module without per-module state that cannot be re-initialised in
// sub-interpreters.
PyModuleDef module_definition = {PyModuleDef_HEAD_INIT, "_lib", nullptr, -1, nullptr,
                                 nullptr, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace vellum::py

PyMODINIT_FUNC PyInit__lib() {
  using namespace vellum::py;
  Ref module = Ref::steal(PyModule_Create(&module_definition));
  // Ref owns the new module, so returning nullptr after any failed step drops it; the id buffer
  // type comes last and names itself from this module's definition.
  if (!module || !load_exception_types() || !load_main_thread() || !add_classes(module.get()) ||
      !create_id_buffer_type(module.get())) {
    return nullptr;
  }
  return module.release();
}
