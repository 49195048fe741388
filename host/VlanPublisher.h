// Writes the bridges of the program's own namespace into the bridging entities: the bridge "Vlan10"
// is VLAN 10, and its ports are access ports of that VLAN. A port that spanning tree blocks is no
// member, or snooping would close the loop.
#pragma once

#include "host/NamespaceMirror.h"
#include "platform/services/StateDocument.h"
#include "platform/types/Bridging.h"

namespace Host {

class VlanPublisher {
 public:
  /// Leaves alone what `given`, which must outlive it, gives.
  VlanPublisher(const Vaultra::EntityManager& em, const Vaultra::StateDocument& given);

  /// `changed` names the links that have come, gone or changed.
  void publish(const NamespaceMirror& kernel, const std::set<Pelko::IntfId>& changed);

 private:
  void publishPort(const NamespaceMirror& kernel, const Pelko::IntfId& port);
  void join(const Pelko::IntfId& port, Bridging::VlanId vlan);
  void leave(const Pelko::IntfId& port, Bridging::VlanId vlan);
  void withdrawVlan(Bridging::VlanId vlan);
  bool givesMembers(Bridging::VlanId vlan) const;

  const Vaultra::StateDocument& given_;
  Fenna::Ptr<Bridging::Config> config_;
  Fenna::Ptr<Bridging::VlanStatusDir> vlans_;
  std::set<Bridging::VlanId> bridges_;
  /// Every link that is a port of anything: its master may be renamed into a VLAN, or out of one.
  Vek::Table<Pelko::IntfId, Bridging::VlanIdOrNone> ports_;
};

}  // namespace Host
