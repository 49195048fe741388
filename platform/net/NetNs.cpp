#include "platform/net/NetNs.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "platform/runtime/Log.h"

namespace Pelko {

NetNsScope::NetNsScope(const NamespaceName& netNs) {
  if (netNs == NamespaceName::defaultNamespace()) return;
  const std::string attempt = "cannot enter namespace " + netNs.stringValue();
  const std::string path = fmt::format("{}/{}", kNamespaceDirectory, netNs);
  const Vek::Fd target(::open(path.c_str(), O_RDONLY | O_CLOEXEC), attempt);
  Vek::Fd home(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC), attempt);
  if (setns(target.get(), CLONE_NEWNET) < 0) throw Vek::Errno(attempt);
  home_ = std::move(home);
}

NetNsScope::~NetNsScope() {
  if (!home_ || setns(home_.get(), CLONE_NEWNET) == 0) return;
  // Every later socket would open in the wrong VRF.
  Vek::logError("{}", Vek::Errno("cannot return to the default namespace").what());
  std::abort();
}

NetNsIdentity identityOf(const NamespaceName& netNs) {
  const std::string path = netNs == NamespaceName::defaultNamespace()
                               ? std::string("/proc/self/ns/net")
                               : fmt::format("{}/{}", kNamespaceDirectory, netNs);
  struct stat file {};
  if (::stat(path.c_str(), &file) < 0) return {};
  return {U64(file.st_dev), U64(file.st_ino)};
}

Vek::Fd openSocket(const NamespaceName& netNs, int domain, int type, int protocol) {
  const std::string attempt = "cannot open a socket in namespace " + netNs.stringValue();
  const NetNsScope inside(netNs);
  return {::socket(domain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol), attempt};
}

int setSocketOption(const Vek::Fd& socket, int level, int option, int value) {
  return setsockopt(socket.get(), level, option, &value, sizeof value) < 0 ? errno : 0;
}

void setSocketBuffers(const Vek::Fd& socket, int bytes) {
  for (const auto& [forced, capped] :
       {std::pair{SO_RCVBUFFORCE, SO_RCVBUF}, std::pair{SO_SNDBUFFORCE, SO_SNDBUF}}) {
    if (setSocketOption(socket, SOL_SOCKET, forced, bytes) != 0) {
      setSocketOption(socket, SOL_SOCKET, capped, bytes);
    }
  }
}

}  // namespace Pelko
