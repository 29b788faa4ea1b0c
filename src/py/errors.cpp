/*
 * Turns core failures into Python exceptions. load_exception_types stores the package's
 * InvariantViolation and FileError types in file-scope pointers, which raise_error (through
 * new_file_error) and raise_core_exception read, so it must succeed before either runs.
 * raise_error builds the exception instance itself instead of setting a type and a message, so it
 * can attach the `kind` attribute and a context note before making it the pending exception. All
 * text is decoded as UTF-8 with the "replace" handler, so a malformed message still produces an
 * exception.
 */
#include "py/errors.hpp"

#include <new>

#include "py/references.hpp"
#include "util/invariant.hpp"

namespace vellum::py {
namespace {

PyObject* invariant_exception = nullptr;
PyObject* file_error = nullptr;

}  // namespace

bool load_exception_types() {
  const Ref module = Ref::steal(PyImport_ImportModule("vellumkit._errors"));
  // A failed import leaves its ImportError set for the caller of module initialisation.
  if (!module) return false;
  invariant_exception = PyObject_GetAttrString(module.get(), "InvariantViolation");
  file_error = PyObject_GetAttrString(module.get(), "FileError");
  // A missing attribute leaves AttributeError set, and the other pointer may already hold its
  // type.
  return invariant_exception != nullptr && file_error != nullptr;
}

namespace {

Ref text_object(const std::string& text) {
  // "replace" turns invalid UTF-8 bytes into U+FFFD, so a null result comes from a failed
  // allocation, not from bad input.
  return Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

PyObject* raise_message(PyObject* exception_type, const std::string& message) {
  const Ref text = text_object(message);
  // When decoding fails, its exception stays set in place of `exception_type`; nullptr is returned
  // either way.
  if (text) PyErr_SetObject(exception_type, text.get());
  return nullptr;
}

// The name of a kind of failure, as the `kind` attribute of the exception gives it to Python.
const char* kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Io: return "io";
    case ErrorKind::Regex: return "regex";
    case ErrorKind::Json: return "json";
    case ErrorKind::MergeTxt: return "merge_txt";
    case ErrorKind::Utf8: return "utf8";
    case ErrorKind::InvalidPrintableChar: return "invalid_printable_char";
    case ErrorKind::InvalidPrintableEscape: return "invalid_printable_escape";
    case ErrorKind::Oov: return "oov";
    case ErrorKind::OovIdx: return "oov_idx";
    case ErrorKind::OovBytes: return "oov_bytes";
    case ErrorKind::TrainStep: return "train_step";
    case ErrorKind::TargetVocabTooSmall: return "target_vocab_too_small";
    case ErrorKind::SpecError: return "spec_error";
    case ErrorKind::BpeBuilder: return "bpe_builder";
    case ErrorKind::InvalidBpeModel: return "invalid_bpe_model";
    case ErrorKind::FrequencyOverflow: return "frequency_overflow";
    case ErrorKind::SourceBatch: return "source_batch";
    case ErrorKind::Interrupted: return "interrupted";
    case ErrorKind::Format: return "format";
  }
  return "unknown";
}

// The exception that stands for `error` as an OSError: a FileError whose str() is the message
// and whose errno and filename come from the error's context (None where it has none).
Ref new_file_error(const Error& error, PyObject* message) {
  // An errno of 0 means no OS error and is passed as None; ENOENT (2) becomes the int 2.
  const Ref number = error.os_errno() != 0 ? Ref::steal(PyLong_FromLong(error.os_errno())) : Ref::borrow(Py_None);
  const Ref path = error.path().empty()
                       ? Ref::borrow(Py_None)
                       : Ref::steal(PyUnicode_DecodeFSDefaultAndSize(error.path().data(),
                                                                    static_cast<Py_ssize_t>(error.path().size())));
  // Either failed conversion leaves its exception set, and the empty Ref makes raise_error return
  // nullptr.
  if (!number || !path) return {};
  return Ref::steal(PyObject_CallFunctionObjArgs(file_error, message, number.get(), path.get(), nullptr));
}

}  // namespace

PyObject* raise_error(const ExceptionPolicy& policy, const Error& error) {
  if (error.kind() == ErrorKind::Interrupted) {
    // The stop was asked for by the interrupt that set the pending exception (see interrupts.hpp).
    if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    return nullptr;
  }
  // An empty special_kind compares unequal to every kind, so policies without one always use
  // `exception`.
  const bool special = policy.special_kind == error.kind();
  PyObject* type = special ? *policy.special_exception : *policy.exception;
  const Ref message = text_object(error.message());
  if (!message) return nullptr;
  // The OSError comparison catches both kOSErrors and the special case of kOSErrorsForIo: an Io
  // error under that policy becomes FileError, while a Json error becomes a plain ValueError.
  const Ref exception = type == PyExc_OSError ? new_file_error(error, message.get())
                                              : Ref::steal(PyObject_CallFunctionObjArgs(type, message.get(), nullptr));
  if (!exception) return nullptr;
  // Callers tell failures apart by this attribute, never by the message, which is for people.
  const Ref kind = Ref::steal(PyUnicode_FromString(kind_name(error.kind())));
  if (!kind || PyObject_SetAttrString(exception.get(), "kind", kind.get()) != 0) return nullptr;
  if (const std::string note = error.context_note(); !note.empty() && !add_note(exception.get(), note)) return nullptr;
  // The type is read from the instance because, for OSError, it is FileError rather than `type`.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.get())), exception.get());
  return nullptr;
}

bool add_note(PyObject* exception, const std::string& note) {
  const Ref text = text_object(note);
  if (!text) return false;
  return static_cast<bool>(Ref::steal(PyObject_CallMethod(exception, "add_note", "O", text.get())));
}

void add_note_to_pending(const std::string& note) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // A pending exception may still be an unnormalized type and raw value; normalizing makes `value`
  // an instance that add_note can call. With nothing pending, `value` stays null and Restore sets
  // nothing.
  PyErr_NormalizeException(&type, &value, &traceback);
  // The exception from a failed add_note is cleared so the original one is restored unchanged.
  if (value != nullptr && !add_note(value, note)) PyErr_Clear();
  PyErr_Restore(type, value, traceback);
}

PyObject* raise_invalid_argument(const InvalidArgument& problem) {
  return raise_message(PyExc_ValueError, problem.message);
}

void raise_core_exception(std::exception_ptr failure, const ExceptionPolicy* policy) {
  try {
    // Rethrowing is how the stored exception is matched against the handlers below by its dynamic
    // type.
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    if (policy == nullptr) {
      PyErr_NoMemory();
    } else {
      raise_message(*policy->exception, "out of memory");
    }
  } catch (const std::exception& exception) {
    // Any other standard exception carries its what() text into InvariantViolation, whatever the
    // policy.
    PyErr_SetString(invariant_exception, exception.what());
  } catch (...) {
    PyErr_SetString(invariant_exception, "unknown C++ exception escaped the core");
  }
}

}  // namespace vellum::py
