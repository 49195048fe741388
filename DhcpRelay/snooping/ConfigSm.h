// Decides which VLANs one family snoops, and writes that into the process-local status. The rule
// has no memory: whatever may concern a VLAN has it evaluated anew.
#pragma once

#include <set>

#include "DhcpRelay/snooping/DhcpRelayCfgSm.h"
#include "DhcpRelay/snooping/Family.h"
#include "platform/runtime/Task.h"

namespace Bridging::DhcpSnooping {

template <class Family>
class ConfigSm : public Vek::Reactor {
 public:
  /// `inputs` must outlive the machine.
  ConfigSm(const RootInputs& inputs, Fenna::Ptr<Status> localStatus);
  /// VLANs that still qualify keep their entry, and so their counters.
  ~ConfigSm() override;

 private:
  using Own = Snooping<Family>;

  void handleDhcpSnoopingEnabled();
  void handleDhcpSnoopingBridging();

  bool hasReason(VlanId vlan) const;
  bool outOfReach(VlanId vlan) const;
  void reportOutOfReach();
  void handleDhcpSnoopingVlan(VlanId vlan);
  void handleAllVlans();
  void handleVlanIntfStatus(const Pelko::IntfId& intf);

  void handleDhcpServerInterface(const Pelko::IntfId& intf);
  void handleDhcpServerConfig(const Fenna::Ptr<const DhcpServer::Config>& config);
  void handleAllDhcpServerInterfaces();

  const RootInputs& in_;
  const Fenna::Ptr<const typename Own::Config> config_ = in_.*Own::config;
  const Fenna::Ptr<Status> status_;
  Vek::Owned<DhcpRelayCfgSm<Family>> dhcpRelayCfgSm_;
  /// The report waits, because a new bridge is an interface a moment before it is a VLAN.
  std::set<VlanId> unreported_;
  Moro::Task report_{*this, &ConfigSm::reportOutOfReach};
};

}  // namespace Bridging::DhcpSnooping
