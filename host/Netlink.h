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

  std::array<const nlattr*, 64> byType_{};  // The host reads none with a higher number.
};

/// Whether the message is long enough for the family's header.
template <class Header>
bool holdsHeader(const nlmsghdr& message) {
  return message.nlmsg_len >= NLMSG_LENGTH(sizeof(Header));
}

/// The family's header of a message from the kernel, which holdsHeader.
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

  /// Visits a bounded number of the events that wait. False if some were lost: the caller then
  /// drops what still waits with renew(), and starts over from a dump.
  bool readEvents(const Visitor& visit);
  /// Visits every message that waits, on a socket that listens to no group, where only the
  /// kernel's answers to its own requests can wait. False if some were lost.
  bool readAnswers(const Visitor& visit);

  /// Listens anew, on a fresh socket, so that nothing from before waits: fd() changes, and a
  /// filter on the old socket is not on the new one. Throws Vek::Errno.
  void renew();

  /// Sends one request, with NLM_F_ACK, that the kernel answers inside the system call, and
  /// visits the answer. Throws Vek::Errno, also when the kernel refuses the request.
  void ask(nlmsghdr& request, const Visitor& visit);

  /// Asks for every object of a kind, on a socket that listens to nothing; readDumpPart then
  /// reads them, a part at a time. A `master` keeps to the entries of that bridge's forwarding
  /// table. Throws Vek::Errno.
  void startDump(U16 type, U8 family, U32 master = 0);
  /// Visits the objects of the next part. False once the dump has ended. Throws Vek::Errno.
  bool readDumpPart(const Visitor& visit);
  /// False if the objects changed while the dump was read, so that some may be missing.
  bool dumpConsistent() const { return dumpConsistent_; }

  /// startDump and readDumpPart to the end, in one go; returns dumpConsistent().
  bool dump(U16 type, U8 family, const Visitor& visit);

 private:
  bool read(const Visitor& visit, int mostDatagrams);

  Pelko::NamespaceName netNs_;
  U32 groups_;
  Vek::Fd fd_;
  bool dumpConsistent_ = true;
};

/// Visits each whole message of a datagram as the kernel gives it, which is aligned for nlmsghdr.
void forEachMessage(Fenna::ByteView datagram, const NetlinkSocket::Visitor& visit);

}  // namespace Host
