// The stand-in for hardware that restricts request flooding. In the VLANs that the relay's status
// lists, a broadcast or multicast DHCP request reaches the bridge's own interface and no other
// port. It reports as one hardware slice, once the kernel has followed.
#pragma once

#include "host/BridgeTable.h"
#include "platform/services/StateDocument.h"
#include "platform/types/Bridging.h"
#include "platform/types/DhcpRelayHardware.h"
#include "platform/types/DhcpRelayStatus.h"

namespace Host {

class FloodRestriction : public Vek::Reactor {
 public:
  /// A report that `given`, which must outlive this, gives is left alone.
  FloodRestriction(const Vaultra::EntityManager& em, const Vaultra::StateDocument& given,
                   Fenna::Ptr<BridgeTable> table);

  /// Reports again, for when `given` has changed.
  void republish();

 private:
  void update();
  std::set<Pelko::IntfId> restrictedPorts() const;

  const Vaultra::StateDocument& given_;
  Fenna::Ptr<BridgeTable> table_;
  Fenna::Ptr<const Ip::Helper::DhcpRelay::Status> status_;
  Fenna::Ptr<const Bridging::Config> bridging_;
  Fenna::Ptr<const Bridging::VlanStatusDir> vlans_;
  Fenna::Ptr<Vek::Dir<Ip::Helper::DhcpRelay::ReqFloodDisableHwStatus>> slices_;
  // What the table has been asked for.
  std::set<Pelko::IntfId> ports_;
  bool restricting_ = false;
  Moro::Task update_{*this, &FloodRestriction::update};
};

}  // namespace Host
