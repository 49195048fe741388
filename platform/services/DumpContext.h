// Where a state dump goes.
#pragma once

#include "platform/runtime/Fd.h"
#include "platform/runtime/Value.h"

namespace Moro {

/// Writes to a blocking descriptor that it does not own. A reader that has gone is not an error.
class DumpContext {
 public:
  explicit DumpContext(int fd) : fd_(fd) {}

  void write(std::string_view text) const { Vek::writeAll(fd_, text); }

  /// One line, indented by `indent` levels.
  template <class... Args>
  void line(U32 indent, fmt::format_string<Args...> format, Args&&... args) const {
    write(std::string(std::size_t{indent} * 2, ' ') +
          fmt::format(format, std::forward<Args>(args)...) + '\n');
  }

 private:
  int fd_;
};

}  // namespace Moro
