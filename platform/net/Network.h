// The seam between the packet access modules and the kernel's sockets. Unit tests and fuzzers
// replace it; the agent uses the modules of Pam.h.
//
// Sockets never block. Opening one throws Vek::Errno; sending returns 0 or an errno value.
//
// A send that names a SendReport may be held: the kernel's sockets hold such sends while a
// SendBatch is open, which they are while they deliver several packets that they received in one
// call. When the outermost batch closes, each socket sends what it holds in one call, in the order
// given: a burst of exchanges costs two system calls a socket instead of one a packet. A held send
// returns 0, and if the kernel refuses it later, its report hears of that; the packets behind it
// still leave. Any other send, such as those for a packet that came alone, leaves at once and
// returns the kernel's answer.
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
using Receiver = std::function<void(Received&&)>;

struct UdpBinding {
  NamespaceName netNs = NamespaceName::defaultNamespace();
  AddressFamily family = AddressFamily::ipv4;
  /// 0: an ephemeral port, for a socket that only sends.
  Port rxPort = 0;
  /// IPv4 datagrams leave without DF, so that a hop with a smaller MTU fragments them, as a
  /// tunnel device's do; otherwise they are sent for path MTU discovery.
  bool fragmentable = false;
};

struct UdpEnvelope {
  /// Zero: the kernel chooses. It need not be a local address.
  IpGenAddr src;
  IpGenAddr dst;
  Port port = 0;
  /// 0: the route decides.
  U32 ifIndex = 0;
  /// The sender's own mark for the send, which a refusal repeats; 0 for none.
  U32 tag = 0;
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

/// Hears of a held send that the kernel refused, with the envelope of a UDP send (for a frame, its
/// device and tag alone), and the length of what was sent. It calls reportGone() before it goes.
class SendReport {
 public:
  virtual void heldSendFailed(int error, const UdpEnvelope& envelope, std::size_t bytes) = 0;

 protected:
  ~SendReport() = default;
};

/// Forgets `report` in the sends that are held.
void reportGone(const SendReport* report);

class UdpSocket : public Vek::Reactor {
 public:
  virtual int send(Fenna::ByteView payload, const UdpEnvelope& envelope, SendReport* report) = 0;
  virtual int tosIs(U8 tos) = 0;
  virtual int ttlIs(U8 ttl) = 0;
  virtual int membershipIs(const Ip6Addr& group, U32 ifIndex, bool member) = 0;
  /// The port that it sends from, an ephemeral one where its binding names none.
  virtual Port localPort() const = 0;
};

class FrameSocket : public Vek::Reactor {
 public:
  /// `tag` as a UDP send's (UdpEnvelope).
  virtual int send(Fenna::ByteView frame, U32 ifIndex, U32 tag, SendReport* report) = 0;
};

/// A datagram as a route socket took it.
struct NetlinkReceipt {
  /// Its whole length, which is more than the buffer held if it was cut short.
  std::size_t length = 0;
  /// The port id of its sender: 0 is the kernel.
  U32 sender = 0;
};

/// A route socket for questions to the kernel, which answers within send(). It speaks to the
/// kernel alone.
class NetlinkSocket : public Fenna::Node {
 public:
  virtual int descriptor() const = 0;
  virtual int send(Fenna::ByteView request) = 0;
  /// The whole length of the next datagram, which stays, or none when nothing waits.
  virtual std::optional<std::size_t> nextLength() = 0;
  /// Takes the next datagram, or none when nothing waits.
  virtual std::optional<NetlinkReceipt> receive(std::span<U8> buffer) = 0;
};

/// What the kernel routes by, as a send asks it: rules may choose a table by source, protocol or
/// port, and a route may hold for some sources only. The namespace is the VRF.
struct RouteQuestion {
  IpGenAddr destination;
  /// The send's source address; empty where the kernel chooses it.
  IpGenAddr source;
  /// 0: none; else the transport protocol, whose ports follow.
  U8 protocol = 0;
  Port sourcePort = 0;
  Port destinationPort = 0;

  bool operator==(const RouteQuestion&) const = default;
};

/// How the kernel routes one question, as a route query answers.
struct Way {
  /// Every device by which the kernel may route it, once each: that of its route, or those of each
  /// next hop of a multipath route or of a next-hop group. Empty without a route by a device.
  std::vector<U32> devices;
  /// The one device that a packet of ours would leave by, as the kernel chooses among several; 0
  /// without one. Known only where it was asked for.
  U32 chosen = 0;
  /// The next-hop objects that the answer came by: a group and its members.
  std::vector<U32> nextHops;
};

/// What a change of the kernel's routing may affect.
struct RouteChange {
  enum class Kind : U8 {
    /// Anything: notices were lost, or a rule changed.
    everything,
    /// The ways to destinations within network/length.
    route,
    /// The ways by a device: a link changed.
    link,
    /// The ways by a device, or from an address: an address of the device changed.
    address,
    /// The ways by a next-hop object.
    nextHop,
  };
  Kind kind = Kind::everything;
  IpGenAddr network;
  unsigned length = 0;
  /// Of a link or an address.
  U32 ifIndex = 0;
  /// Of a link: it is up and has carrier, so that its routes are used.
  bool up = false;
  /// Of an address notice.
  IpGenAddr address;
  U32 nextHop = 0;

  /// Whether the change may affect the way to `destination`, by whichever device.
  bool covers(const IpGenAddr& destination) const {
    if (kind == Kind::everything) return true;
    if (kind != Kind::route) return false;
    return destination.af() == network.af() && Ip6Addr::from(destination.bytes()).masked(length) ==
                                                   Ip6Addr::from(network.bytes()).masked(length);
  }
};
using RouteListener = std::function<void(const RouteChange&)>;

/// The kernel's routing in one namespace. Its listener hears of every change, from the event loop,
/// and before the packets that arrived after it are delivered, unless the source is behind.
class RouteSource : public Vek::Reactor {
 public:
  /// Hands the listener the notices that wait, as many as a turn reads, so that a question asked
  /// after it sees no change that came before it as news, unless the source is then behind.
  virtual void catchUp() = 0;
  /// More notices waited than a turn reads: until later turns have read them, what the listener
  /// learnt may be stale, and only a question to the kernel answers.
  virtual bool behind() const = 0;
  /// Asks the kernel how it routes `question`; with `choose`, also which device a packet would
  /// take among several, which may cost more. None when the kernel gives no whole answer. The
  /// listener may hear of changes while it asks.
  virtual std::optional<Way> ask(const RouteQuestion& question, bool choose) = 0;
};

/// Runs before any packet leaves the process, once for all that leave together. The host writes
/// its journal here, so that no client learns of a change that a crash could lose.
void beforeSendIs(std::function<void()> hook);
/// For a Network, just before it hands packets to the kernel.
void prepareToSend();

/// Holds the kernel sockets' sends for as long as it lives. Batches nest.
class SendBatch {
 public:
  SendBatch();
  SendBatch(const SendBatch&) = delete;
  SendBatch& operator=(const SendBatch&) = delete;
  ~SendBatch();
};

/// A receiver is called from the event loop, once a packet, and may release its socket.
class Network {
 public:
  virtual ~Network() = default;
  virtual Fenna::Ptr<UdpSocket> openUdp(const UdpBinding& binding, Receiver receiver) = 0;
  /// Without a receiver the socket only sends. Frames that leave the machine are not received.
  virtual Fenna::Ptr<FrameSocket> openFrames(const CaptureBinding& binding, Receiver receiver) = 0;
  virtual Fenna::Ptr<NetlinkSocket> openNetlink(const NamespaceName& netNs) = 0;
  /// `listener` may be called until the source is released.
  virtual Fenna::Ptr<RouteSource> watchRoutes(const NamespaceName& netNs,
                                              RouteListener listener) = 0;
};

/// The kernel's network, unless it has been replaced.
Network& network();
/// Null restores the kernel's. The caller keeps `replacement` alive.
void networkIs(Network* replacement);

inline Fenna::Ptr<NetlinkSocket> createNetlinkSocket(const NamespaceName& netNs) {
  return network().openNetlink(netNs);
}

}  // namespace Pelko
