// Packet access modules: how the agent receives and sends.
//
// A module notifies `readableCount` once for each packet, which the handler takes with rxPkt(); a
// packet that is not taken then is gone. The handler may destroy the module. A packet is sent with
// the settings of that moment. A failure to send is logged and returned as false; while the module
// handles what one turn received, the kernel's sockets may hold its packets (Network.h), and then
// a later failure is logged, and taken off the count, when they leave. A send with a tag goes to
// the module's refusal handler instead of the log, whenever the kernel refuses it.
#pragma once

#include "platform/net/Network.h"

namespace Pelko {

class Pam : public Vek::Reactor, private SendReport {
  VEK_ENTITY(Pam);
  VEK_COUNTER(U32, readableCount);

  ~Pam() override;

  const std::string& name() const { return name_; }
  /// Packets handed to the kernel, less those that it refused.
  U64 txPktCount() const { return txPktCount_; }
  /// For a caller that acts on the outcome of each send: its packets are never held.
  void sendsAtOnceIs(bool atOnce) { sendsAtOnce_ = atOnce; }
  /// The kernel's reason, an errno value, for the last send that returned false; 0 after a send
  /// that left or was held.
  int txError() const { return txError_; }

  /// Hears of each refused send that has a tag, at once or when it was held; it may not send.
  /// A frame's envelope holds its device and tag alone; `bytes` is the length of what was sent.
  using RefusalHandler =
      std::function<void(const UdpEnvelope& envelope, int error, std::size_t bytes)>;
  void refusalHandlerIs(RefusalHandler handler) { refusalHandler_ = std::move(handler); }

  /// The packet that was just announced, or null.
  Fenna::Ptr<Pkt> rxPkt() { return std::exchange(received_.pkt, nullptr); }
  /// The kernel device on which it arrived.
  U32 rxIfIndex() const { return received_.ifIndex; }

  /// Announces a packet; for the socket that feeds the module.
  void deliver(Received&& received);

 protected:
  explicit Pam(std::string name) : name_(std::move(name)) {}

  /// Wraps every transmission; `send` returns 0 or an errno value.
  template <class Send>
  bool transmit(Send send, const UdpEnvelope& envelope, std::size_t bytes) {
    return sent(send(), envelope, bytes);
  }

  /// What a send passes to its socket.
  SendReport* report() { return sendsAtOnce_ ? nullptr : this; }

  Received received_;

 private:
  bool sent(int error, const UdpEnvelope& envelope, std::size_t bytes);
  void heldSendFailed(int error, const UdpEnvelope& envelope, std::size_t bytes) override;
  void refused(int error, const UdpEnvelope& envelope, std::size_t bytes);

  std::string name_;
  RefusalHandler refusalHandler_;
  U64 txPktCount_ = 0;
  int txError_ = 0;
  bool sendsAtOnce_ = false;
};

/// A UDP socket of one family in one namespace. Packets are UDP payloads.
class UdpPam : public Pam {
 public:
  /// Throws Vek::Errno.
  UdpPam(std::string name, const UdpBinding& binding);
  ~UdpPam() override;

  const IpGenAddr& rxSrcAddr() const { return received_.src; }
  const IpGenAddr& rxDstAddr() const { return received_.dst; }

  bool txPktIs(const Pkt& pkt, const UdpEnvelope& envelope) {
    return transmit([&] { return txPktIsImpl(pkt, envelope); }, envelope, pkt.bytes());
  }
  /// The port that it sends from; 0 without a socket.
  Port txPort() const { return socket_ ? socket_->localPort() : 0; }
  /// The IPv4 type of service or the IPv6 traffic class.
  void txTosIs(U8 tos);
  void txTtlIs(U8 ttl);

  /// Joins or leaves; returns 0 or an errno value. The number of memberships has no limit.
  int handleMcastGroup(const Ip6Addr& group, bool join, U32 ifIndex);

 protected:
  /// A module without a socket.
  explicit UdpPam(std::string name) : Pam(std::move(name)) {}
  virtual int txPktIsImpl(const Pkt& pkt, const UdpEnvelope& envelope);

 private:
  Fenna::Ptr<UdpSocket> socket_;
};

/// Sends whole Ethernet frames on any device of one namespace.
class RawTxPam : public Pam {
 public:
  /// Throws Vek::Errno.
  RawTxPam(std::string name, const NamespaceName& netNs);

  /// `tag` as a UDP send's.
  bool txPktIs(const Pkt& frame, U32 ifIndex, U32 tag = 0) {
    return transmit([&] { return txPktIsImpl(frame, ifIndex, tag); },
                    {.ifIndex = ifIndex, .tag = tag}, frame.bytes());
  }

 protected:
  /// A module without a socket.
  explicit RawTxPam(std::string name) : Pam(std::move(name)) {}
  virtual int txPktIsImpl(const Pkt& frame, U32 ifIndex, U32 tag);

 private:
  Fenna::Ptr<FrameSocket> socket_;
};

/// Captures and sends Ethernet frames on one device. Frames arrive as they were on the wire: with
/// their VLAN tag and a finished checksum. For many devices, see Interface::EthDevPamManager.
class EthDevPam : public Pam {
 public:
  /// With a socket of its own. Throws Vek::Errno.
  EthDevPam(std::string name, const CaptureBinding& binding);
  /// On a socket that others share; its owner delivers this device's frames.
  EthDevPam(std::string name, U32 ifIndex, Fenna::Ptr<FrameSocket> shared);
  ~EthDevPam() override;

  U32 ifIndex() const { return ifIndex_; }
  bool txPktIs(const Pkt& frame) {
    return transmit([&] { return socket_->send(frame.data(), ifIndex_, 0, report()); },
                    {.ifIndex = ifIndex_}, frame.bytes());
  }

 private:
  U32 ifIndex_;
  Fenna::Ptr<FrameSocket> socket_;
  bool ownsSocket_;
};

}  // namespace Pelko
