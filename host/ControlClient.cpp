#include "host/ControlClient.h"

#include <unistd.h>

#include <array>

namespace Host {
namespace {

/// Reads up to the end of the stream; false, with errno set, if it breaks first. The program resets
/// a connection that it closes before it has taken the whole request, after the reason.
bool readAnswer(int fd, std::string& answer) {
  std::array<char, 65536> chunk;
  while (const ssize_t length = read(fd, chunk.data(), chunk.size())) {
    if (length > 0) {
      answer.append(chunk.data(), length);
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string ask(const std::string& runDir, Verb verb, const std::string& argument) {
  const std::string attempt = "cannot reach a running dhcp-relay in " + runDir;
  const ControlSocketAddress address(runDir, attempt);
  const Vek::Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0), attempt);
  if (connect(fd.get(), address.get(), ControlSocketAddress::kSize) < 0) throw Vek::Errno(attempt);
  // A request that the program lets go before it has come whole is told why.
  const bool sent =
      Vek::writeAll(fd.get(), char(verb) + argument) && shutdown(fd.get(), SHUT_WR) == 0;
  const int sendError = errno;

  std::string answer;
  const bool whole = readAnswer(fd.get(), answer);
  // Told apart by where it stands: a dump may hold the byte itself, in a name.
  if (answer.starts_with(kRefused)) throw std::runtime_error(answer.erase(0, 1));
  if (!sent) throw Vek::Errno(attempt, sendError);
  if (!whole) throw Vek::Errno(attempt);
  if (verb == Verb::command) {
    const std::string failure = kRefused + argument + ": failed";
    if (answer.ends_with(failure)) {
      throw std::runtime_error(answer.erase(answer.size() - failure.size(), 1));
    }
    if (!answer.empty()) return answer;
  }
  if (!answer.ends_with(kDone)) throw std::runtime_error(runDir + ": the answer was cut off");
  answer.pop_back();
  return answer;
}

}  // namespace Host
