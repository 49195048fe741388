// Chooses where one family captures: on the ports of every VLAN that either family snoops or that
// is IP-locked, and on the CPU port while the switch's own server serves a VLAN.
#pragma once

#include <set>

#include "DhcpRelay/common/DhcpAgentTypes.h"
#include "platform/services/EthDevPamManager.h"
#include "platform/types/Bridging.h"
#include "platform/types/DhcpSnooping.h"
#include "platform/types/IpLocking.h"

namespace Bridging::DhcpSnooping {

/// Holds one reference in `intfDir` for each member port of a VLAN.
class VlanStatusSm : public Vek::Reactor {
 public:
  VlanStatusSm(Fenna::Ptr<const Bridging::VlanStatus> vlanStatus,
               Fenna::Ptr<DhcpSnoopingIntfDir> intfDir);
  ~VlanStatusSm() override;

  const Fenna::Ptr<const Bridging::VlanStatus>& vlanStatus() const { return vlanStatus_; }

 private:
  void handleVlanPortStatus(const Pelko::IntfId& port);
  void doAddPortToVlan(const Pelko::IntfId& port);
  void doRemovePortFromVlan(const Pelko::IntfId& port);

  Fenna::Ptr<const Bridging::VlanStatus> vlanStatus_;
  Fenna::Ptr<DhcpSnoopingIntfDir> intfDir_;
  std::set<Pelko::IntfId> countedPorts_;
};

class PamInterfaceSm : public Vek::Reactor {
 public:
  struct Inputs {
    Fenna::Ptr<const VlanStatusDir> vlanStatusDir;
    Fenna::Ptr<const Status> dhcpSnoopingStatus;
    Fenna::Ptr<const Status> dhcpSnoopingStatusOtherAF;
    /// Null for DHCPv6.
    Fenna::Ptr<const IpLocking::EnabledVlanStatus> ipLockingEnabledVlanStatus;
    Fenna::Ptr<Interface::PamDesiredIntfDir> pamDesiredIntfDir;
  };

  explicit PamInterfaceSm(Inputs inputs);
  ~PamInterfaceSm() override;

 private:
  bool captured(VlanId vlan) const;
  void handleVlanStatus(VlanId vlan);
  void handleDhcpSnoopingIntf(const Pelko::IntfId& port, const std::optional<U32>& previousCount);
  void handleDhcpServerSnoopingRunnable();

  Inputs in_;
  Fenna::Ptr<DhcpSnoopingIntfDir> dhcpSnoopingIntfDir_ = Fenna::make<DhcpSnoopingIntfDir>();
  Vek::OwnedMap<VlanId, VlanStatusSm> vlanStatusSm_;
};

}  // namespace Bridging::DhcpSnooping
