// Makes a family's shared status follow its process-local one. Flags and VLANs follow at once.
// Counters, which change with every packet, are copied after a delay or when a reader asks.
#pragma once

#include <set>

#include "platform/runtime/ActivityManager.h"
#include "platform/types/DhcpSnooping.h"

namespace Bridging::DhcpSnooping {

/// Leaves a shared status saying that nothing is snooped. The debug counters stay.
void withdrawStatus(Status& status);

class StatusSm : public Vek::Reactor {
 public:
  struct Inputs {
    Fenna::Ptr<const CounterConfig> dhcpSnoopingCounterConfig;
    Fenna::Ptr<Status> dhcpSnoopingStatus;
    /// It must have its debug counters.
    Fenna::Ptr<const Status> localDhcpSnoopingStatus;
  };

  explicit StatusSm(const Inputs& inputs);
  ~StatusSm() override { withdrawStatus(*shared_); }

 private:
  void handleEnabled();
  void handleVlanStatus(VlanId vlan);
  void handleSnoopingServerVlan(VlanId vlan);

  void handleCounter(VlanId vlan);
  void handleCounterUpdateRequest();
  void doScheduleCounterUpdate();
  void doUpdateCounters();

  Fenna::Ptr<const CounterConfig> config_;
  Fenna::Ptr<Status> shared_;
  Fenna::Ptr<const Status> local_;
  /// Those whose counters have changed since the last copy.
  std::set<VlanId> changedVlans_;
  Vek::Timer counterUpdate_{*this, &StatusSm::doUpdateCounters};
};

}  // namespace Bridging::DhcpSnooping
