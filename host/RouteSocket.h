// The relay's IPv6 routes in one namespace, over netlink. A route is the relay's if it is in the
// main table with the relay's protocol and metric; no other is reported or removed.
#pragma once

#include "host/Netlink.h"
#include "platform/net/Address.h"

namespace Host {

struct KernelRoute {
  Pelko::Ip6Prefix prefix;
  Pelko::Ip6Addr gateway;
  /// 0 lets the kernel find the gateway's device.
  U32 ifIndex = 0;
};

struct RouteRequest {
  /// `create` fails if a route of any protocol has the same prefix and metric.
  enum class Action { create, replace, remove };
  Action action;
  KernelRoute route;
  /// The kernel's answer: 0 or an errno value.
  int error = 0;
};

/// The route of a route message, if it is the relay's.
std::optional<KernelRoute> ownRoute(const nlmsghdr& message);

class RouteSocket {
 public:
  struct Listener {
    /// One of the routes was removed, and not through this socket.
    std::function<void(const Pelko::Ip6Prefix&)> routeLost;
    /// One of the routes was made or replaced, and not through this socket.
    std::function<void(const KernelRoute&)> routeChanged;
    /// A link or an address has changed, so a next hop may have become reachable.
    std::function<void()> linksChanged;
  };

  /// Throws Vek::Errno, as do dump and send.
  explicit RouteSocket(const Pelko::NamespaceName& netNs);

  int eventFd() const { return events_.fd(); }
  /// False if events were lost; what still waited is then dropped, and eventFd() has changed.
  bool readEvents(const Listener& listener);

  /// False if some may be missing.
  bool dump(const std::function<void(const KernelRoute&)>& visit);

  /// Carries the requests out in one system call, and fills in their errors.
  void send(std::span<RouteRequest> requests);

 private:
  NetlinkSocket requests_;
  NetlinkSocket events_;
};

}  // namespace Host
