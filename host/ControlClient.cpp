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
  if (const auto refusal = answer.find(kRefused); refusal != std::string::npos) {
    throw std::runtime_error(answer.erase(refusal, 1));
  }
  if (verb == Verb::command && !answer.empty()) return answer;
  if (!answer.ends_with(kDone)) throw std::runtime_error(runDir + ": the answer was cut off");
  answer.pop_back();
  return answer;
}

}  // namespace Host
