// The running DHCPv4 relay: its sockets, its address table and smart relay. It keeps them in step
// with the configuration and the kernel; the functions of Forwarding.h move packets over them.
#pragma once

#include "DhcpRelay/common/DhcpPacketQueues.h"
#include "DhcpRelay/common/OwnAddresses.h"
#include "DhcpRelay/shadow/VrfTrackerSm.h"
#include "DhcpRelay/shadow/VssServersSm.h"
#include "DhcpRelay/subnets/AllSubnetsSm.h"
#include "DhcpRelay/v4/DhcpVrfSm.h"
#include "DhcpRelay/v4/IpIntfStatusSm.h"
#include "platform/types/Bridging.h"
#include "platform/types/DhcpSnooping.h"
#include "platform/types/Fhrp.h"

namespace Ip::Helper::DhcpRelay {

class DhcpRelaySm : public Vek::Reactor {
 public:
  struct Inputs {
    Fenna::Ptr<Interface::NetNsIntfStatusManagerRoot> intfStatusManagerRoot;
    Fenna::Ptr<const Ip::AllVrfStatusLocal> allVrfStatus;
    Fenna::Ptr<const Ip::Status> ipStatus;
    /// Every interface's, relaying or not.
    Fenna::Ptr<const OwnAddresses> ownAddresses;
    Fenna::Ptr<const Bridging::DhcpSnooping::Status> dhcpSnoopingStatus;
    Fenna::Ptr<DhcpPacketQueues> dhcpPacketQueues;
    Fenna::Ptr<const Moro::TimerWheel> timerWheel;
    Fenna::Ptr<const Bridging::Config> bridgingConfig;
    Fenna::Ptr<Status> dhcpRelayStatus;
    Fenna::Ptr<const ShadowConfig> dhcpRelayShadowConfig;
    Fenna::Ptr<const Routing::Fhrp::VirtualRouterMacStatus> fhrpVrMacStatus;
    Fenna::Ptr<const IntfsWithDhcpServerv4> intfCollectionv4;
    Fenna::Ptr<CounterStatus> counterStatus;
  };

  /// Opens the sockets, and relays what waits in the queues from snooping and VXLAN.
  DhcpRelaySm(Inputs inputs, Fenna::Ptr<const IntfServerIpDir> intfServerIpDir,
              Fenna::Ptr<const VrfDhcpIntfsDir> activeVrfDir);

  const Inputs& in() const { return in_; }
  const ShadowConfig& config() const { return *in_.dhcpRelayShadowConfig; }
  CounterStatus& counters() const { return *in_.counterStatus; }
  const IntfServerIpDir& intfServerIpDir() const { return *intfServerIpDir_; }
  const IntfLookupTbl& intfLookupTbl() const { return intfLookupTbl_; }
  VssServersSm<IPv4>& vssServers() const { return *vssServersSm_; }

  /// Null for a VRF that is not open, and for an interface without smart relay.
  const DhcpVrfSm* dhcpVrfSm(const L3::VrfName& vrf) const { return dhcpVrfSm_.get(vrf).get(); }
  DhcpSmartRelayIntfSm* smartRelaySm(const Pelko::IntfId& intf) const {
    return allSubnetsSm_->smartRelaySm(intf);
  }

  /// The type of service of everything that the relay sends.
  U8 tos() const { return U8(config().dscpV4() << 2); }
  bool infoOptOn() const { return config().circuitIdOptOn() || config().informationOptOn(); }

 private:
  void handleIpIntfStatus(const Pelko::IntfId& intf);
  void handleSnoopingToRelayPacket(U32 key);
  void handleVxlanToRelayPacket(U32 key);

  Inputs in_;
  Fenna::Ptr<const IntfServerIpDir> intfServerIpDir_;
  IntfLookupTbl intfLookupTbl_;
  Vek::OwnedMap<Pelko::IntfId, IpIntfStatusSm> ipIntfStatusSm_;
  Vek::Owned<AllSubnetsSm<IPv4>> allSubnetsSm_;
  Vek::Owned<VssServersSm<IPv4>> vssServersSm_;
  Vek::OwnedMap<L3::VrfName, DhcpVrfSm> dhcpVrfSm_;
  Vek::Owned<VrfTrackerSm> vrfTrackerSm_;
};

}  // namespace Ip::Helper::DhcpRelay
