// One VXLAN tunnel interface. While it is up, the machine captures trapped frames on the device
// "vxlan" (VtiReceive.cpp) and, with tunnelReply, can send replies into the tunnel (VtiSend.cpp).
// Every tunnel interface sees every trapped frame, and takes those of its own port and VNIs.
#pragma once

#include "DhcpRelay/vxlan/DhcpRelayVxlanSm.h"
#include "DhcpRelay/vxlan/TrappedFrame.h"
#include "DhcpRelay/vxlan/VniVlanMap.h"
#include "platform/net/Pam.h"
#include "platform/runtime/ActivityManager.h"

namespace DhcpRelayCommon {

class DhcpRelayVtiStatusSm : public Vek::Reactor {
 public:
  DhcpRelayVtiStatusSm(DhcpRelayVxlanSm& owner, Fenna::Ptr<const Vxlan::VtiStatus> vtiStatus);
  ~DhcpRelayVtiStatusSm() override;

  bool isReadyToSend(const Pelko::IpGenAddr& remote) const;

  /// Puts the VXLAN header in front of `frame`. True once the kernel has taken it.
  bool encapAndSendPkt(Bridging::VlanId vlan, const Pelko::IpGenAddr& remote, Pelko::Pkt& frame);

 private:
  void handleOperStatus();
  void handleTunnelReply();
  void handleKernelDevice(const Fenna::String& name);
  /// Opens and closes the modules as the state requires. A failure is logged and retried.
  void updatePams();
  void updateRxPam();
  void updateTxPams();
  Fenna::Ptr<Pelko::UdpPam> openTxPam(const char* name, Pelko::AddressFamily family) const;

  void handleVxlanDhcpRxPamReadable();
  /// False if the frame is dropped.
  bool handleVxlanEncapDhcpPkt(const Fenna::Ptr<Pelko::Pkt>& pkt);
  void countReceived(const TrappedFrame& frame);
  void countDropped(const TrappedFrame& frame);
  bool wantsTunnelReply(const TrappedFrame& frame) const;
  /// Why the frame must not be relayed, or nothing.
  std::string forwardingRefusal(const TrappedFrame& frame) const;
  /// The interface that the trap saw the frame arrive on, or the empty identifier.
  Pelko::IntfId arrivalIntf(const TrappedFrame& frame) const;
  /// Why nothing that arrives on the interface may be relayed, or nothing.
  std::string arrivalRefusal(const Pelko::IntfId& arrival) const;
  void handOver(const Fenna::Ptr<Pelko::Pkt>& pkt, const TrappedFrame& frame,
                Bridging::VlanId vlan);

  bool buildVxlanEncap(Bridging::VlanId vlan, Pelko::Pkt& frame) const;
  /// The address that a reply to `remote` is sent from; zero when none is set.
  Pelko::IpGenAddr localEndpoint(const Pelko::IpGenAddr& remote) const;
  Pelko::Port tunnelPort() const;
  const Fenna::Ptr<Pelko::UdpPam>& txPamTo(const Pelko::IpGenAddr& remote) const;
  /// The question that the send of a reply to `remote` asks the kernel: from the local endpoint
  /// and the port of the module that sends it, to the tunnel's port.
  Pelko::RouteQuestion replyQuestion(const Pelko::IpGenAddr& remote) const;

  /// The IPv6 transmit module exists in a simulated switch only.
  static bool isSimulation() { return std::getenv("SIMULATION_VMID") != nullptr; }

  DhcpRelayVxlanSm& owner_;
  const DhcpRelayVxlanSm::Inputs& in_ = owner_.inputs();
  Fenna::Ptr<const Vxlan::VtiStatus> vtiStatus_;
  const bool encapReplies_;
  VniVlanMap vniVlanMap_;
  Fenna::Ptr<Pelko::EthDevPam> vxlanDhcpRxPam_;
  Vek::Watch readable_;
  Fenna::Ptr<Pelko::UdpPam> vxlanDhcpTxPam_;
  Fenna::Ptr<Pelko::UdpPam> vxlanDhcp6TxPam_;
  Vek::Timer retry_{*this, &DhcpRelayVtiStatusSm::updatePams};
};

}  // namespace DhcpRelayCommon
