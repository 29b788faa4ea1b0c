// The FileWriter class of _engine: the core's all-or-nothing writer (util/file.hpp) for the files
// that Python code writes (JSON documents, shards, saved tokenizers), so that every save of the
// project keeps the same guarantees; and put_in_place, which puts a set of them in place as one.
#include <deque>
#include <string_view>
#include <vector>

#include "py/encoder_object.hpp"
#include "py/engine/engine_types.hpp"
#include "py/method.hpp"

namespace vellum::py {
namespace {

using Call = py::Call<PendingFile>;

// ValueError unless `file` is still being written; false when raised.
bool check_open(const PendingFile& file) {
  // The writer is empty once discard or put_in_place has reset it, so every later write raises
  // here.
  if (file.writer) return true;
  PyErr_SetString(PyExc_ValueError, "the file is already put in place or discarded");
  return false;
}

struct PathArgs {
  Path path;
};

PyObject* create(PyTypeObject*, const PathArgs& args) {
  // The file is opened with the interpreter lock released; a failure raises an OS error, and only
  // a created writer is moved into a new FileWriter object.
  return released(
      kOSErrorsForIo, [&] { return BufferedWriter::create(args.path.value); },
      [](BufferedWriter&& writer) { return new_object(engine_types().file_writer, PendingFile{std::move(writer)}); });
}

constexpr auto kConstructor =
    constructor<PendingFile>(create, kOSErrorsForIo, params(arg(&PathArgs::path, "path")));

struct DataArgs {
  ByteView data;
};

PyObject* write(Call& call, const DataArgs& args) {
  if (!check_open(call.core)) return nullptr;
  const std::string_view bytes = args.data.bytes();
  // Short writes keep the interpreter lock, as kReleaseLockBytes explains: 100 bytes run with it
  // held, while 4096 or more release it. `bytes` stays valid because `args` holds the buffer until
  // the call returns.
  return call.released_if(bytes.size() >= kReleaseLockBytes,
                          [&](PendingFile& file) { return file.writer->write(bytes); });
}

constexpr auto kWrite = method("write", write, Uses::Exclusive, kOSErrorsForIo, "Appends the bytes of `data`.",
                               params(arg(&DataArgs::data, "data")));

struct DataAtArgs {
  std::uint64_t offset;
  ByteView data;
};

PyObject* write_at(Call& call, const DataAtArgs& args) {
  if (!check_open(call.core)) return nullptr;
  const std::string_view bytes = args.data.bytes();
  return call.released_if(bytes.size() >= kReleaseLockBytes,
                          [&](PendingFile& file) { return file.writer->write_at(args.offset, bytes); });
}

constexpr auto kWriteAt = method("write_at", write_at, Uses::Exclusive, kOSErrorsForIo,
                                 "Writes the bytes of `data` at `offset`; appends go on from where they were.",
                                 params(arg(&DataAtArgs::offset, "offset"), arg(&DataAtArgs::data, "data")));

PyObject* discard(Call& call, const NoArgs&) {
  // Resetting destroys the writer, which, as the docstring says, removes the pending file; an
  // already empty writer makes this a no-op.
  call.core.writer.reset();
  Py_RETURN_NONE;
}

constexpr auto kDiscard = method("discard", discard, Uses::Exclusive, kOSErrorsForIo,
                                 "Removes the file being written and leaves the target as it was; does nothing "
                                 "once the file is put in place or discarded.");

constexpr Method kMethods[] = {bind_method<kWrite>(), bind_method<kWriteAt>(), bind_method<kDiscard>()};

struct WritersArgs {
  FileWriters writers;
};

PyObject* put_in_place(const WritersArgs& args) {
  // A deque never moves its elements on emplace_back, so each Borrow stays where it was
  // constructed while more are added.
  std::deque<Borrow> borrows;
  std::vector<PendingFile*> files;
  std::vector<BufferedWriter*> writers;
  for (const Ref& object : args.writers.objects) {
    Object<PendingFile>* file = as_object<PendingFile>(object.get());
    // A writer that cannot be borrowed exclusively, or is already finished, stops the call before
    // any file is finished; the borrows taken so far end with the deque.
    if (!borrows.emplace_back(file->borrow, Access::Exclusive) || !check_open(*file->value)) return nullptr;
    files.push_back(file->value);
    writers.push_back(&*file->value->writer);
  }
  PyObject* result = released(
      kOSErrorsForIo, [&] { return BufferedWriter::finish_together(writers); }, ReturnNone{});
  // Every writer is reset whether finish_together succeeded or not, so each FileWriter is done
  // with afterwards and later writes raise ValueError.
  for (PendingFile* file : files) file->writer.reset();
  return result;
}

constexpr auto kPutInPlace = function(
    "put_in_place", put_in_place, kOSErrorsForIo,
    "Puts the files of `writers` in place as one: all are written out, checked, synced and closed before the first "
    "takes its name, then each is renamed in order; a failure before that leaves every target as it was. Each "
    "writer is done with afterwards.",
    params(arg(&WritersArgs::writers, "writers")));

constexpr Method kFunctions[] = {bind_function<kPutInPlace>()};

}  // namespace

const ClassDecl kFileWriterClass = owning_class<PendingFile>(bind_constructor<kConstructor>(), kMethods);

// The module initialiser adds put_in_place to _engine through this span.
std::span<const Method> file_writer_functions() { return kFunctions; }

}  // namespace vellum::py
