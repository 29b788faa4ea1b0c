#include "util/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vellum {
namespace {

Error last_os_error() {
  const int number = errno;
  return Error::io(os_error_text(number), number);
}

// The refusal of a file of kind `mode` that is neither read (only regular files are) nor written
// (regular files and devices are). Files are read at positions and in segments: only regular
// files allow that (a FIFO would block the call forever, a device reads as empty or endless).
// Writing never goes to a FIFO or socket, which could block.
Error refused_kind(mode_t mode, bool writing) {
  if (S_ISDIR(mode)) return Error::io(os_error_text(EISDIR), EISDIR);
  const char* kind = S_ISFIFO(mode)   ? "a FIFO"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                                      : "not a regular file";
  return Error::io(std::string("cannot ") + (writing ? "write to " : "read from ") + kind +
                   (writing ? ": only regular files and devices are written" : ": only regular files are read"));
}

bool is_device(mode_t mode) { return S_ISCHR(mode) || S_ISBLK(mode); }

// `fd` when it is a file of a kind that may be read (or written); otherwise it is closed and
// the refusal returned. Descriptors are opened non-blocking so that opening a FIFO returns at once.
Result<int> checked_kind(int fd, bool writing) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const Error error = last_os_error();
    ::close(fd);
    return std::unexpected(error);
  }
  if (S_ISREG(status.st_mode) || (writing && is_device(status.st_mode))) return fd;
  ::close(fd);
  return std::unexpected(refused_kind(status.st_mode, writing));
}

// A name for a temporary file beside `target` that no other writer picks: hidden, and random.
std::string temporary_name(const std::string& target) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::size_t slash = target.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
  return target.substr(0, base) + "." + target.substr(base) + "." + suffix + ".tmp";
}

// Syncs the directory that holds `path`, so that a rename into it survives a crash. A failure
// here cannot undo the rename and is not reported.
void sync_directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string os_error_text(int errno_value) {
  return std::string(std::strerror(errno_value)) + " (os error " + std::to_string(errno_value) + ")";
}

Result<ReadFile> ReadFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(last_os_error().in_file(path));
  auto regular = checked_kind(fd, false);
  if (!regular) return std::unexpected(regular.error().in_file(path));
  return ReadFile(*regular, path);
}

ReadFile::ReadFile(ReadFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

ReadFile::~ReadFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::uint64_t> ReadFile::size() const {
  struct stat status {};
  if (::fstat(fd_, &status) != 0) return std::unexpected(failure(last_os_error()));
  return static_cast<std::uint64_t>(status.st_size);
}

Result<void> ReadFile::read_at(std::uint64_t offset, std::size_t length, std::string& out) const {
  out.resize(length);
  std::size_t filled = 0;
  while (filled < length) {
    const ssize_t got = ::pread(fd_, out.data() + filled, length - filled,
                                static_cast<off_t>(offset + filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure(last_os_error()));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  out.resize(filled);
  return ok();
}

Result<void> ReadFile::read_exact_at(std::uint64_t offset, std::size_t length,
                                     std::string& out) const {
  if (auto status = read_at(offset, length, out); !status) return status;
  if (out.size() < length) return std::unexpected(failure(Error::io("failed to fill whole buffer")));
  return ok();
}

Result<BufferedWriter> BufferedWriter::create(const std::string& path) {
  std::string target = path;
  struct stat status {};
  const bool exists = ::stat(path.c_str(), &status) == 0;
  if (!exists && errno != ENOENT) return std::unexpected(last_os_error().in_file(path));
  // Devices are written in place; the other special kinds are refused as opening them reports.
  if (exists && !S_ISREG(status.st_mode)) return open_in_place(path);
  if (exists) {
    // A file that may not be written is refused, as opening it would be.
    if (::access(path.c_str(), W_OK) != 0) return std::unexpected(last_os_error().in_file(path));
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      // A link to a file that has no name in a directory (an open file of /proc/self/fd whose
      // file was deleted, a memory file) cannot be replaced: it is written in place.
      char* resolved = ::realpath(path.c_str(), nullptr);
      if (resolved == nullptr) return open_in_place(path);
      target = resolved;
      std::free(resolved);
    }
  }
  for (int attempt = 0;; ++attempt) {
    std::string temporary = temporary_name(target);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST && attempt < 16) continue;
      return std::unexpected(last_os_error().in_file(path));
    }
    BufferedWriter writer(fd, path, std::move(target), std::move(temporary));
    if (exists && ::fchmod(fd, status.st_mode & 07777) != 0) {
      return std::unexpected(last_os_error().in_file(path));
    }
    return writer;
  }
}

Result<BufferedWriter> BufferedWriter::open_in_place(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return std::unexpected(last_os_error().in_file(path));
  auto opened = checked_kind(fd, true);
  if (!opened) return std::unexpected(opened.error().in_file(path));
  struct stat status {};
  if (::fstat(*opened, &status) == 0 && S_ISREG(status.st_mode) && ::ftruncate(*opened, 0) != 0) {
    const Error error = last_os_error().in_file(path);
    ::close(*opened);
    return std::unexpected(error);
  }
  return BufferedWriter(*opened, path, path, {});
}

BufferedWriter::BufferedWriter(int fd, std::string path, std::string target, std::string temporary)
    : fd_(fd), path_(std::move(path)), target_(std::move(target)), temporary_(std::move(temporary)) {
  buffer_.reserve(kBufferSize);
}

BufferedWriter::BufferedWriter(BufferedWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      buffer_(std::move(other.buffer_)),
      position_(other.position_),
      end_(other.end_) {}

BufferedWriter::~BufferedWriter() { discard(); }

void BufferedWriter::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temporary_.empty()) ::unlink(std::exchange(temporary_, {}).c_str());
}

Result<void> BufferedWriter::write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > kBufferSize) {
    if (auto status = flush(); !status) return status;
  }
  if (bytes.size() >= kBufferSize) return write_all(bytes);
  buffer_.append(bytes);
  return ok();
}

Result<void> BufferedWriter::write_at(std::uint64_t offset, std::string_view bytes) {
  if (auto status = flush(); !status) return status;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::pwrite(fd_, bytes.data() + written, bytes.size() - written,
                                   static_cast<off_t>(offset + written));
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure(last_os_error()));
    }
    written += static_cast<std::size_t>(count);
  }
  end_ = std::max(end_, offset + bytes.size());
  return ok();
}

Result<void> BufferedWriter::flush() {
  auto status = write_all(buffer_);
  buffer_.clear();
  return status;
}

Result<void> BufferedWriter::write_all(std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure(last_os_error()));
    }
    written += static_cast<std::size_t>(count);
  }
  position_ += bytes.size();
  end_ = std::max(end_, position_);
  return ok();
}

Result<void> BufferedWriter::finish() {
  BufferedWriter* self = this;
  return finish_together(std::span<BufferedWriter* const>(&self, 1));
}

Result<void> BufferedWriter::finish_together(std::span<BufferedWriter* const> writers) {
  Result<void> status = ok();
  for (BufferedWriter* writer : writers) {
    if (status) status = writer->make_ready();
  }
  std::vector<std::string> renamed;
  for (BufferedWriter* writer : writers) {
    if (!status || writer->temporary_.empty()) continue;
    status = writer->rename_into_place();
    if (status) renamed.push_back(writer->target_);
  }
  for (BufferedWriter* writer : writers) writer->discard();
  for (const std::string& target : renamed) sync_directory_of(target);
  return status;
}

Result<void> BufferedWriter::make_ready() {
  if (auto status = flush(); !status) return status;
  if (!temporary_.empty()) {
    // A file that takes its name holds every byte written: a write that the system cut short
    // without saying so must not become a saved file.
    struct stat status {};
    if (::fstat(fd_, &status) != 0) return std::unexpected(failure(last_os_error()));
    if (static_cast<std::uint64_t>(status.st_size) != end_) {
      return std::unexpected(failure(Error::io("the file holds " + std::to_string(status.st_size) + " bytes, not the " +
                                               std::to_string(end_) + " written", EIO)));
    }
    if (::fsync(fd_) != 0) return std::unexpected(failure(last_os_error()));
  }
  if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(failure(last_os_error()));
  return ok();
}

Result<void> BufferedWriter::rename_into_place() {
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return std::unexpected(failure(last_os_error()));
  temporary_.clear();
  return ok();
}

Result<void> read_whole_file(const std::string& path, std::string& out) {
  auto file = ReadFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto size = file->size();
  if (!size) return std::unexpected(std::move(size.error()));
  return file->read_at(0, *size, out);
}

}  // namespace vellum
