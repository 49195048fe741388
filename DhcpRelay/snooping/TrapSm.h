// Tells the switch which messages snooping takes over. A port is listed exactly while its capture
// module is open, and with server messages only where the engine takes them: a message that is
// trapped and then ignored would vanish, and one that is forwarded untrapped would arrive twice.
// In a VLAN that the relay serves the engine takes them to keep them from the clients.
#pragma once

#include "DhcpRelay/snooping/Family.h"
#include "platform/services/EthDevPamManager.h"

namespace Bridging::DhcpSnooping {

template <class Family>
class TrapSm : public Vek::Reactor {
 public:
  /// `inputs` must outlive the machine.
  TrapSm(const RootInputs& inputs, Fenna::Ptr<const Interface::EthDevPamCollection> pams);
  ~TrapSm() override { trap_->portDelAll(); }

 private:
  bool takesServerMessages(const Pelko::IntfId& port) const;
  void handlePort(const Pelko::IntfId& port);
  void handleVlan(VlanId vlan);
  void handleAllPorts();

  const RootInputs& in_;
  const Fenna::Ptr<TrapStatus> trap_ = in_.*Snooping<Family>::trapStatus;
  const Fenna::Ptr<const Interface::EthDevPamCollection> pams_;
};

}  // namespace Bridging::DhcpSnooping
