// The DHCPv6 relay (RFC 8415, section 19); it exists while the relay runs.
//
// A message arrives on a VRF's socket or through a queue, and is changed in its own buffer:
//
//   RelayForward.cpp    wraps a request and adds the relay's options
//   LinkAddress.cpp     chooses the address that tells a server the client's link
//   ServerTransmit.cpp  sends it to each server
//   RelayReply.cpp      checks and unwraps a reply, and delivers what it holds
//   QueueIntake.cpp     takes the frames that snooping and VXLAN hand over
//
// A step that returns false, or nothing, has traced why; its caller counts the drop.
#pragma once

#include "DhcpRelay/common/Counters.h"
#include "DhcpRelay/common/Refuse.h"
#include "DhcpRelay/delegation/PrefixDelegationSm.h"
#include "DhcpRelay/shadow/VrfTrackerSm.h"
#include "DhcpRelay/shadow/VssServersSm.h"
#include "DhcpRelay/subnets/AllSubnetsSm.h"
#include "DhcpRelay/v6/Dhcp6RelayInputs.h"
#include "DhcpRelay/v6/DhcpVrfSmv6.h"
#include "platform/dhcp/Dhcp6InterfaceId.h"

namespace Ip::Helper::DhcpRelay {

class DhcpRelaySmv6 : public Vek::Reactor {
 public:
  /// The VRF selection must have filled the directory.
  DhcpRelaySmv6(Dhcp6RelayInputs inputs, Fenna::Ptr<const VrfDhcpIntfsDir> activeVrfDir);

  void dumpState(const Moro::DumpContext& context, U32 indent) const;

 private:
  using Dhcp6Message = DhcpLib::Dhcp6Message;
  using Ip6Addr = Pelko::Ip6Addr;

  /// A server, with the link address that is configured for it or ::.
  using Server = std::pair<const VrfIpSrcIntfSrcIp, Ip6Addr>;

  /// What differs between the copies of one Relay-Forward.
  struct Addressing {
    Ip6Addr source;
    Ip6Addr linkAddr;
  };

  /// Where the message within a Relay-Reply goes.
  struct Destination {
    Pelko::IntfId intfId;
    /// None unless replies go back through tunnels.
    DhcpLib::TunnelEndpoint endpoint;
    Fenna::Ptr<const IntfConfig> intfConfig;
    /// Of the interface's VRF.
    Fenna::Ptr<const DhcpVrfSmv6> vrfSm;
    KernelNetInfo::Interface device;
    /// The interface's, from which a message to a client goes; :: if it has none.
    Ip6Addr linkLocal;
  };

  enum class Output { udp, snooping, vxlan };

  void handleVrfAdd(const L3::VrfName& vrf, const Pelko::NamespaceName& netNs);
  /// The record's packet starts with the DHCPv6 message.
  void handleMessage(const DhcpPacketInfo& info, const L3::VrfName& vrf);
  bool relay(const DhcpPacketInfo& info, const L3::VrfName& vrf);

  /// "default" for an interface without IPv6 status.
  L3::VrfName vrfNameFromIntfId(const Pelko::IntfId& intf) const;
  /// The interface's lowest address of a kind, such as &Ip6Addr::isLinkLocal, or ::.
  Ip6Addr getIntfIpAddr(const Pelko::IntfId& intf, bool (Ip6Addr::*isOfKind)() const) const;
  static Ip6Addr addressOf(const Ip6::IntfStatus& status, bool (Ip6Addr::*isOfKind)() const);

  bool handleForwardReq(const DhcpPacketInfo& info, const Dhcp6Message& message,
                        const L3::VrfName& vrf);
  bool isSoundRelayForward(const Dhcp6Message& forward, const L3::VrfName& vrf) const;
  void addRemoteIdOptionInPkt(Pelko::Pkt& pkt, const Pelko::IntfId& intf) const;
  void forwardCachedReq(const RelayForward& request);

  std::optional<Ip6Addr> getSubnetIp6Addr(const Pelko::IntfId& intf, const Dhcp6Message& message);

  void forwardReqHelper(const RelayForward& request, const IntfConfig& intfConfig,
                        const L3::VrfName& vrf, const DhcpLib::TunnelEndpoint& endpoint);
  bool forwardPacketHelper(const RelayForward& request, const L3::VrfName& vrf,
                           const Server& server);
  std::optional<Addressing> chooseAddressing(const RelayForward& request, const L3::VrfName& vrf,
                                             const Server& server, const DhcpVrfSmv6& serverVrfSm);
  bool sourceIntf6Active(const Pelko::IntfId& srcIntf, const L3::VrfName& serverVrf) const;
  Ip6Addr getEgressIp6(const Pelko::IntfId& intf, const Ip6Addr& destIp) const;
  void checkAddrv6BelongsToIntf(const Pelko::IntfId& intf, const Ip6Addr& srcAddr,
                                const L3::VrfName& serverVrf);

  bool handleRelayReply(const DhcpPacketInfo& info, const Dhcp6Message& reply,
                        const L3::VrfName& vrf);
  /// Fills `to` from the reply's Interface-Id, and checks that the reply came from a server of
  /// that interface.
  bool findDestination(const DhcpPacketInfo& info,
                       const std::optional<DhcpLib::Dhcp6Option>& interfaceId, bool hasVss,
                       const L3::VrfName& vrf, Destination& to);
  bool isFromServerOf(const IntfConfig& intfConfig, const DhcpPacketInfo& info,
                      const DhcpVrfSmv6& arrivalVrfSm) const;
  bool isSnooped(const Pelko::IntfId& intf) const;
  void endAllSubnetsState(const Pelko::IntfId& intf, const Dhcp6Message& message);
  static Pelko::UdpEnvelope replyEnvelope(const Destination& to, bool toRelay,
                                          const Ip6Addr& peerAddr);
  static bool leavesBy(const Pelko::UdpEnvelope& send, const Destination& to);
  bool deliver(const Fenna::Ptr<Pelko::Pkt>& pkt, const Destination& to,
               const Pelko::UdpEnvelope& send, Output output);

  void handleSnoopingToRelayPacket();
  void handleVxlanToRelayPacket();
  bool doProcessPacketFromQueue(const DhcpPacketInfo& record);

  const Dhcp6RelayInputs in_;
  const Fenna::Ptr<const VrfDhcpIntfsDir> activeVrfDir_;
  const DhcpLib::Dhcp6InterfaceId::Format interfaceIdFormat_;
  const Fenna::Ptr<McastRecords> mcastRecords_;

  Vek::Owned<PrefixDelegationSm> prefixDelegationSm_;
  Vek::Owned<AllSubnetsSm<IPv6>> allSubnetsSm_;
  Vek::Owned<VssServersSm<IPv6>> vssServersSm_;
  Vek::OwnedMap<L3::VrfName, DhcpVrfSmv6> dhcpVrfSmv6_;
  Vek::Owned<VrfTrackerSm> vrfTrackerSm_;
};

}  // namespace Ip::Helper::DhcpRelay
