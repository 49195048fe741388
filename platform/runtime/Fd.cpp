/*
 * Closes a descriptor with its owner, carries whole-file reads and writes through short or
 * interrupted calls, and judges a directory by its owner and mode.
 */
#include "platform/runtime/Fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

namespace Vek {

Fd::Fd(int result, const std::string& attempt) : fd_(result) {
  if (result < 0) throw Errno(attempt);
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

std::string readAll(int fd, const std::string& what) {
  std::string data;
  std::array<char, 65536> chunk;
  // Zero means the end and stops the loop; a read interrupted by a signal gives -1 with EINTR and
  // is tried again.
  while (const ssize_t length = ::read(fd, chunk.data(), chunk.size())) {
    if (length < 0 && errno != EINTR) throw Errno(what);
    if (length > 0) data.append(chunk.data(), length);
  }
  return data;
}

std::string readFile(const std::string& path) {
  // The temporary Fd lives until the full expression ends, so the file is closed after the read,
  // even when that throws.
  return readAll(Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path).get(), path);
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t length = ::write(fd, data.data(), data.size());
    if (length < 0 && errno != EINTR) return false;
    // After a short write only the rest is sent: of 10 bytes with 4 taken, 6 remain.
    if (length > 0) data.remove_prefix(length);
  }
  return true;
}

const char* unfitDirectory(const char* path) {
  struct stat found {};
  if (stat(path, &found) < 0) return errno == ENOENT ? "it is gone" : "it cannot be read";
  if (!S_ISDIR(found.st_mode)) return "not a directory";
  if (found.st_uid != geteuid() && found.st_uid != 0) return "belongs to another user";
  if ((found.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "others may write to it";
  return nullptr;
}

}  // namespace Vek
