// Tells the switch which messages snooping takes over. A port is listed exactly while its capture
// module is open, and server messages are trapped only where the engine takes them: a message that
// is trapped and then ignored would vanish, and one that is forwarded untrapped would arrive twice.
// In a VLAN that the relay serves the engine takes them to keep them from the clients. A trunk
// carries many VLANs, so those are trapped by the frame's VLAN, not the port's (Engine::takes).
// What the switch cannot judge, it traps whoever sent it: the engine drops and counts those of
// these that it would not take (Engine::trapsWhole).
#pragma once

#include "DhcpRelay/snooping/Family.h"
#include "platform/services/EthDevPamManager.h"

namespace Bridging::DhcpSnooping {

/// Traps nothing more.
inline void withdrawTrap(TrapStatus& trap) {
  trap.portDelAll();
  trap.serverVlanDelAll();
  trap.allServerMessagesIs(false);
}

template <class Family>
class TrapSm : public Vek::Reactor {
 public:
  /// `inputs` must outlive the machine.
  TrapSm(const RootInputs& inputs, Fenna::Ptr<const Interface::EthDevPamCollection> pams);
  ~TrapSm() override { withdrawTrap(*trap_); }

 private:
  /// Whether every server message of every port is taken.
  bool takesAllServerMessages() const;
  bool takesServerMessages(VlanId vlan) const;
  void handlePort(const Pelko::IntfId& port);
  void handleVlan(VlanId vlan);
  void handleAll();

  const RootInputs& in_;
  const Fenna::Ptr<TrapStatus> trap_ = in_.*Snooping<Family>::trapStatus;
  const Fenna::Ptr<const Interface::EthDevPamCollection> pams_;
};

}  // namespace Bridging::DhcpSnooping
