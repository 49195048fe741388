// What the DHCPv6 relay has in one VRF's network namespace: the socket on port 547 through which
// all messages come and go, its multicast memberships, the ways of the namespace, and the frame
// capture.
#pragma once

#include "DhcpRelay/common/DhcpPacketQueues.h"
#include "DhcpRelay/v6/ClientLinkLayerSm.h"
#include "DhcpRelay/v6/McastMembershipSm.h"
#include "platform/net/WayTable.h"

namespace Ip::Helper::DhcpRelay {

/// The traffic class of all that the relay sends: the configured DSCP, and no ECN.
inline U8 trafficClass(const ShadowConfig& config) { return U8(config.dscpV6() << 2); }

class DhcpVrfSmv6 : public Vek::Reactor {
 public:
  struct Inputs {
    Fenna::Ptr<const VrfDhcpIntfs> intfsInVrf;
    Fenna::Ptr<const Interface::KniIntfStatusManager> intfStatusManager;
    Fenna::Ptr<const ShadowConfig> dhcpRelayShadowConfig;
    Fenna::Ptr<CounterStatus> counterStatus;
    Fenna::Ptr<McastRecords> mcastRecords;
    /// Takes each datagram, already counted as received.
    std::function<void(const DhcpPacketInfo&, const L3::VrfName&)> receive;
    /// Takes a request that has waited for its client's MAC address.
    std::function<void(const RelayForward&)> forward;
  };

  /// Throws Vek::Errno when a socket cannot be opened.
  explicit DhcpVrfSmv6(Inputs inputs);

  const L3::VrfName& vrfName() const { return in_.intfsInVrf->vrfName(); }
  Pelko::UdpPam& udpPam() const { return *udpPam_; }
  /// Null while option 79 is off.
  ClientLinkLayerSm* clientLinkLayerSm() const { return clientLinkLayerSm_.ptr().get(); }

  /// Its index is 0 when the interface has no device in this VRF.
  KernelNetInfo::Interface device(const Pelko::IntfId& intf) const {
    return in_.intfStatusManager->device(intf);
  }
  /// The interface by which the kernel routes a message sent from `source` (zero: the kernel
  /// chooses) to `destIp`; empty without a single route.
  Pelko::IntfId getEgressIntf6(const Pelko::Ip6Addr& destIp, const Pelko::Ip6Addr& source) const;
  /// Whether the kernel routes a message sent from `source` to `destIp` by `intf`.
  bool routesBy(const Pelko::IpGenAddr& destIp, const Pelko::Ip6Addr& source,
                const Pelko::IntfId& intf) const;
  /// Whether the kernel routes the send by `intf`, asked without its interface index. The packet
  /// named its destination.
  bool sendsBy(const Pelko::UdpEnvelope& send, const Pelko::IntfId& intf) const;

 private:
  void handleDscpV6();
  void handleClientLinkLayerAddrOptOn();
  void handleReadableCount();

  const Inputs in_;
  const Fenna::Ptr<Pelko::UdpPam> udpPam_;
  const Fenna::Ptr<Pelko::WayTable> ways_;
  Vek::Owned<McastMembershipSm> mcastMembershipSm_;
  Vek::Owned<ClientLinkLayerSm> clientLinkLayerSm_;
};

}  // namespace Ip::Helper::DhcpRelay
