// Route netlink sockets in a namespace, on libmnl.
#pragma once

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>

#include <functional>

#include "platform/net/NetNs.h"

namespace Host {

/// A message's attributes by type. An absent or too short one reads as zero or empty.
class Attributes {
 public:
  /// Those behind the family's header of `headerBytes`.
  Attributes(const nlmsghdr& message, std::size_t headerBytes);

  bool has(U16 type) const { return type < byType_.size() && byType_[type]; }
  Fenna::ByteView bytes(U16 type) const;
  U32 u32(U16 type) const;
  std::string text(U16 type) const;
  Attributes nested(U16 type) const { return Attributes(bytes(type)); }

 private:
  explicit Attributes(Fenna::ByteView payload);

  std::array<const nlattr*, 32> byType_{};  // The host reads none with a higher number.
};

/// The family's header of a message from the kernel.
template <class Header>
const Header& headerOf(const nlmsghdr& message) {
  return *static_cast<const Header*>(mnl_nlmsg_get_payload(&message));
}

class NetlinkSocket {
 public:
  using Visitor = std::function<void(const nlmsghdr&)>;

  /// `groups` are the RTMGRP_ bits to listen to. Throws Vek::Errno.
  explicit NetlinkSocket(const Pelko::NamespaceName& netNs, U32 groups = 0);

  int fd() const { return fd_.get(); }

  /// Visits a bounded number of the events that wait. False if some were lost; all that still
  /// waited has then been discarded, and the caller starts over from a dump.
  bool readEvents(const Visitor& visit);

  /// Visits every object of a kind, on a socket that listens to nothing. False if they changed
  /// meanwhile, so that some may be missing. Throws Vek::Errno.
  bool dump(U16 type, U8 family, const Visitor& visit);

 private:
  Vek::Fd fd_;
};

}  // namespace Host
