// The seam between the packet access modules and the kernel's sockets. Unit tests and fuzzers
// replace it; the agent uses the modules of Pam.h.
//
// Sockets never block. Opening one throws Vek::Errno; sending returns 0 or an errno value.
#pragma once

#include <functional>

#include "platform/net/Address.h"
#include "platform/net/Names.h"
#include "platform/net/Pkt.h"
#include "platform/runtime/Reactor.h"

namespace Pelko {

/// A datagram or frame as it arrived. A frame has no addresses here.
struct Received {
  Fenna::Ptr<Pkt> pkt;
  U32 ifIndex = 0;
  IpGenAddr src;
  IpGenAddr dst;
};
using Receiver = std::function<void(Received)>;

struct UdpBinding {
  NamespaceName netNs = NamespaceName::defaultNamespace();
  AddressFamily family = AddressFamily::ipv4;
  /// 0: an ephemeral port, for a socket that only sends.
  Port rxPort = 0;
};

struct UdpEnvelope {
  /// Zero: the kernel chooses. It need not be a local address.
  IpGenAddr src;
  IpGenAddr dst;
  Port port = 0;
  /// 0: the route decides.
  U32 ifIndex = 0;
};

/// One instruction of a classic BPF program, laid out as the kernel's sock_filter.
struct SockFilter {
  U16 code;
  U8 jumpIfTrue;
  U8 jumpIfFalse;
  U32 operand;
};
using SockFilterProgram = std::vector<SockFilter>;

struct CaptureBinding {
  NamespaceName netNs = NamespaceName::defaultNamespace();
  /// 0: every device of the namespace.
  U32 ifIndex = 0;
  /// Empty: every frame. It sees a frame without the VLAN tag that the kernel has taken off.
  SockFilterProgram filter;
};

class UdpSocket : public Vek::Reactor {
 public:
  virtual int send(Fenna::ByteView payload, const UdpEnvelope& envelope) = 0;
  virtual int tosIs(U8 tos) = 0;
  virtual int ttlIs(U8 ttl) = 0;
  virtual int membershipIs(const Ip6Addr& group, U32 ifIndex, bool member) = 0;
};

class FrameSocket : public Vek::Reactor {
 public:
  virtual int send(Fenna::ByteView frame, U32 ifIndex) = 0;
};

/// A route socket for questions to the kernel, which answers within send().
class NetlinkSocket : public Fenna::Node {
 public:
  virtual int descriptor() const = 0;
  virtual int send(Fenna::ByteView request) = 0;
  /// The length of the next reply, or none when nothing waits.
  virtual std::optional<std::size_t> receive(std::span<U8> buffer) = 0;
};

/// A receiver is called from the event loop, once a packet, and may release its socket.
class Network {
 public:
  virtual ~Network() = default;
  virtual Fenna::Ptr<UdpSocket> openUdp(const UdpBinding& binding, Receiver receiver) = 0;
  /// Without a receiver the socket only sends. Frames that leave the machine are not received.
  virtual Fenna::Ptr<FrameSocket> openFrames(const CaptureBinding& binding, Receiver receiver) = 0;
  virtual Fenna::Ptr<NetlinkSocket> openNetlink(const NamespaceName& netNs) = 0;
};

/// The kernel's network, unless it has been replaced.
Network& network();
/// Null restores the kernel's. The caller keeps `replacement` alive.
void networkIs(Network* replacement);

inline Fenna::Ptr<NetlinkSocket> createNetlinkSocket(const NamespaceName& netNs) {
  return network().openNetlink(netNs);
}

}  // namespace Pelko
