#include "host/ControlClient.h"

namespace Host {

std::string ask(const std::string& runDir, Verb verb, const std::string& argument) {
  const std::string attempt = "cannot reach a running dhcp-relay in " + runDir;
  const ControlSocketAddress address(runDir, attempt);
  const Vek::Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0), attempt);
  if (connect(fd.get(), address.get(), ControlSocketAddress::kSize) < 0 ||
      !Vek::writeAll(fd.get(), char(verb) + argument) || shutdown(fd.get(), SHUT_WR) < 0) {
    throw Vek::Errno(attempt);
  }

  std::string answer = Vek::readAll(fd.get(), attempt);
  // Told apart by where it stands: a dump may hold the byte itself, in a name.
  if (answer.starts_with(kRefused)) throw std::runtime_error(answer.erase(0, 1));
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
