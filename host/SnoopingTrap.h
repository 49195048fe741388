// The hardware's part in one family's snooping. It keeps the bridges from forwarding or receiving
// the messages that the agent has taken over, and reports as one slice that it does so.
#pragma once

#include "host/BridgeTable.h"
#include "platform/services/StateDocument.h"
#include "platform/types/Bridging.h"
#include "platform/types/DhcpSnooping.h"
#include "platform/types/KernelNetInfo.h"

namespace Host {

class SnoopingTrap : public Vek::Reactor {
 public:
  /// A family's paths and messages.
  struct Family;
  static const Family kDhcp4;
  static const Family kDhcp6;

  /// Leaves alone what `given`, which must outlive it, gives.
  SnoopingTrap(const Family& family, const Vaultra::EntityManager& em,
               const Vaultra::StateDocument& given, Fenna::Ptr<BridgeTable> table);

  const Fenna::Ptr<const Bridging::DhcpSnooping::TrapStatus>& trap() const { return trap_; }

  /// Writes the report, once the kernel has caught up.
  void report();

 private:
  void handlePort(const Pelko::IntfId& port);
  void handleAllPorts();
  void update();

  const Family& family_;
  const Vaultra::StateDocument& given_;
  Fenna::Ptr<BridgeTable> table_;
  Fenna::Ptr<const Bridging::DhcpSnooping::TrapStatus> trap_;
  Fenna::Ptr<const Bridging::DhcpSnooping::Status> status_;
  Fenna::Ptr<Vek::Dir<Bridging::DhcpSnooping::HwStatus>> slices_;
  /// Which bridge each port is in.
  Fenna::Ptr<const KernelNetInfo::Status> kni_;
  Fenna::Ptr<const Bridging::Config> config_;
  Fenna::Ptr<const Bridging::VlanStatusDir> vlans_;
  /// The ports to judge anew at the end of the turn.
  std::set<Pelko::IntfId> changed_;
  Moro::Task update_{*this, &SnoopingTrap::update};
  Moro::Task report_{*this, &SnoopingTrap::report};
};

}  // namespace Host
