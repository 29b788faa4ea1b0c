// Plain file access for the core: size, positioned exact reads, and buffered writing that never
// damages the file it replaces.
//
// Only regular files are read, and regular files or devices written (anything else is an Io
// error at open, which never blocks). Every failure is returned as an Io error carrying the
// operating system's text and error number, and naming the file. A ReadFile or BufferedWriter
// owns its descriptor and closes it when destroyed; neither may be shared between threads (open
// one per thread instead).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.hpp"

namespace vellum {

// The operating system's text for `errno_value`, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int errno_value);

class ReadFile {
 public:
  [[nodiscard]] static Result<ReadFile> open(const std::string& path);
  ReadFile(ReadFile&& other) noexcept;
  ReadFile& operator=(ReadFile&&) = delete;
  ~ReadFile();

  [[nodiscard]] Result<std::uint64_t> size() const;
  // Reads exactly `length` bytes at `offset` into `out` (resized to `length`); fewer bytes
  // available is an Io error "failed to fill whole buffer".
  [[nodiscard]] Result<void> read_exact_at(std::uint64_t offset, std::size_t length,
                                           std::string& out) const;
  // Reads up to `length` bytes at `offset` into `out` (resized to what was read; short only at
  // the end of the file).
  [[nodiscard]] Result<void> read_at(std::uint64_t offset, std::size_t length,
                                     std::string& out) const;

 private:
  ReadFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  [[nodiscard]] Error failure(Error error) const { return error.in_file(path_); }
  int fd_;
  std::string path_;
};

// Writes a file through an 8 KiB buffer, all or nothing: the one way this project saves a file.
// A regular file (or a path that does not exist yet) is written to a new temporary file in the
// same directory, which finish() flushes, checks to hold every byte written, syncs to the disk,
// renames over the target and makes lasting by syncing the directory: until then the old file
// is untouched, and a writer destroyed without finishing, or failing anywhere, removes its
// temporary file. A new file gets mode 0666 less the umask, a replaced file keeps its mode; a
// symbolic link is followed and its target replaced. Devices (/dev/null, /dev/full), and files
// reached through a link but named by no directory (a deleted file or a memory file open in
// /proc/self/fd), are written in place. finish_together() puts a set of files in place as one.
class BufferedWriter {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  [[nodiscard]] static Result<BufferedWriter> create(const std::string& path);
  BufferedWriter(BufferedWriter&& other) noexcept;
  BufferedWriter& operator=(BufferedWriter&&) = delete;
  ~BufferedWriter();

  // Appends `bytes`.
  [[nodiscard]] Result<void> write(std::string_view bytes);
  // Writes `bytes` at `offset` (over bytes written before, or past them), after what is
  // buffered; later appends go on from where they were.
  [[nodiscard]] Result<void> write_at(std::uint64_t offset, std::string_view bytes);
  // Writes out what is buffered and puts the file in place (see above).
  [[nodiscard]] Result<void> finish();
  // Puts every writer's file in place as one: all are written out, checked, synced and closed
  // before the first is renamed, then each is renamed in the order given; a failure before the
  // renames leaves every target as it was. A crash between two renames can leave the first
  // files new and the rest old, so a reader that must see the set whole checks it (by hashes
  // the last file records, say). Every writer is finished or discarded when this returns.
  [[nodiscard]] static Result<void> finish_together(std::span<BufferedWriter* const> writers);
  // Closes the file and removes the temporary one, if any; the target stays as it was.
  void discard();

  // The file as the caller named it.
  const std::string& path() const { return path_; }

 private:
  // Opens `path` itself for writing, truncating a regular file.
  [[nodiscard]] static Result<BufferedWriter> open_in_place(const std::string& path);
  // `path`: as the caller named it; `target`: the file it stands for (a link followed);
  // `temporary`: the file being written, empty when writing the target itself.
  BufferedWriter(int fd, std::string path, std::string target, std::string temporary);
  [[nodiscard]] Result<void> flush();
  [[nodiscard]] Result<void> write_all(std::string_view bytes);
  // Flushes, checks the size of a temporary file, syncs it and closes the descriptor.
  [[nodiscard]] Result<void> make_ready();
  // Renames a ready temporary file over the target.
  [[nodiscard]] Result<void> rename_into_place();
  [[nodiscard]] Error failure(Error error) const { return error.in_file(path_); }

  int fd_;
  std::string path_;
  std::string target_;
  std::string temporary_;
  std::string buffer_;
  // Where appends go on (the bytes appended so far), and the end of all that was written.
  std::uint64_t position_ = 0;
  std::uint64_t end_ = 0;
};

// Reads a whole file into `out`.
[[nodiscard]] Result<void> read_whole_file(const std::string& path, std::string& out);

}  // namespace vellum
