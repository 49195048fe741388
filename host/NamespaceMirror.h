// The links and addresses of one network namespace, as the kernel has them.
#pragma once

#include <set>

#include "host/Netlink.h"
#include "platform/runtime/ActivityManager.h"
#include "platform/types/Ip.h"
#include "platform/types/KernelNetInfo.h"

namespace Host {

struct Link {
  struct Address {
    Pelko::IpAddrWithMask address;
    U8 scope = 0;
    /// Another address of the link is the first of this subnet.
    bool secondary = false;
    bool operator==(const Address&) const = default;
  };
  struct Address6 {
    /// Duplicate address detection has not passed, or has failed.
    bool tentative = false;
    bool deprecated = false;
    bool operator==(const Address6&) const = default;
  };

  KernelNetInfo::Interface device;
  /// Enabled, and with a carrier.
  bool up = false;
  bool isBridge = false;
  /// A bridge's port that spanning tree keeps from forwarding.
  bool blocked = false;
  bool canCarryIp6 = false;
  /// Since it was last published the device has been made anew, perhaps under its old index, or has
  /// regained IPv6. What sockets had joined or bound on it is lost, so it is published as a new
  /// one.
  bool renewed = false;
  /// In the kernel's order.
  std::vector<Address> addresses;
  std::map<Pelko::Ip6AddrWithMask, Address6> addresses6;

  bool operator==(const Link&) const = default;
};

/// Applies a link or address message of the kernel to `links`; the index of the link that may
/// have changed, or 0.
U32 applyLinkMessage(const nlmsghdr& message, std::map<U32, Link>& links);

class NamespaceMirror : public Vek::Reactor {
 public:
  /// Reads the present state. `changed` is called when there is something to publish. Throws
  /// Vek::Errno.
  NamespaceMirror(Pelko::NamespaceName netNs, Fenna::Ptr<KernelNetInfo::Status> kni,
                  std::function<void()> changed);

  const Pelko::NamespaceName& netNs() const { return netNs_; }
  const std::map<U32, Link>& links() const { return links_; }
  /// Null when absent. By name, only what has been published is found.
  const Link* link(U32 ifIndex) const;
  const Link* link(const Pelko::IntfId& name) const;

  /// Brings the kernel table up to date, and adds the names whose links have changed since.
  void publishDevices(std::set<Pelko::IntfId>& changedNames);

  /// The namespace has gone: its links are published as deleted.
  void forgetLinks();

 private:
  void handleEvents();
  void resynchronise();
  void handleResyncTimer();

  Pelko::NamespaceName netNs_;
  Fenna::Ptr<KernelNetInfo::Status> kni_;
  std::function<void()> changed_;
  std::map<U32, Link> links_;
  std::set<U32> unpublished_;
  NetlinkSocket events_;
  Vek::FdWatch watch_{*this, &NamespaceMirror::handleEvents};
  Vek::Timer resync_{*this, &NamespaceMirror::handleResyncTimer};
};

}  // namespace Host
