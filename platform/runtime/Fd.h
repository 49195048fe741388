// Ownership of file descriptors, and whole-file reads and writes.
#pragma once

#include <string_view>
#include <utility>

#include "platform/runtime/Basics.h"

namespace Vek {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  /// Takes the result of a system call; throws Errno, naming the attempt, when it is negative.
  Fd(int result, const std::string& attempt);
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

/// Reads to the end. Throws Errno, naming `what`.
std::string readAll(int fd, const std::string& what);
std::string readFile(const std::string& path);

/// False, with errno set, when not everything could be written.
bool writeAll(int fd, std::string_view data);

/// Why the directory at `path` may not keep this program's files, or nothing if it may: whoever
/// else can write to it could put another file, or a link, in the place of one of them.
const char* unfitDirectory(const char* path);

}  // namespace Vek
