// Network namespaces. A socket belongs to the namespace in which it was opened, so the process
// enters a namespace only for as long as opening takes.
#pragma once

#include "platform/net/Names.h"
#include "platform/runtime/Fd.h"

namespace Pelko {

inline constexpr const char* kNamespaceDirectory = "/run/netns";

/// Inside the namespace for as long as it lives. Throws Vek::Errno when it cannot enter.
class NetNsScope {
 public:
  explicit NetNsScope(const NamespaceName& netNs);
  NetNsScope(const NetNsScope&) = delete;
  NetNsScope& operator=(const NetNsScope&) = delete;
  ~NetNsScope();

 private:
  Vek::Fd home_;
};

/// What a namespace is, beyond its name, which may later name another one: the device and inode
/// of its file.
struct NetNsIdentity {
  U64 device = 0;
  U64 inode = 0;

  auto operator<=>(const NetNsIdentity&) const = default;
};

/// That of the namespace that `netNs` names now; zeros when there is none.
NetNsIdentity identityOf(const NamespaceName& netNs);

/// A non-blocking, close-on-exec socket of that namespace. Throws Vek::Errno.
Vek::Fd openSocket(const NamespaceName& netNs, int domain, int type, int protocol);

/// Returns 0 or an errno value.
int setSocketOption(const Vek::Fd& socket, int level, int option, int value);

/// Sizes both buffers, beyond the system's limit if the process may.
void setSocketBuffers(const Vek::Fd& socket, int bytes);

}  // namespace Pelko
