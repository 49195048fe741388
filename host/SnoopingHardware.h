// What snooping needs of a switch, made of Linux bridges: the traps, the device "cpu" and the MAC
// table. The last two exist only while a port is captured, so a plain relay pays for neither.
#pragma once

#include "host/CpuDevice.h"
#include "host/MacTableMirror.h"
#include "host/SnoopingTrap.h"

namespace Host {

class SnoopingHardware : public Vek::Reactor {
 public:
  /// Create it before the agent starts. Leaves alone what `given`, which must outlive it, gives.
  SnoopingHardware(Vaultra::EntityManager& em, const Vaultra::StateDocument& given,
                   const Fenna::Ptr<BridgeTable>& table);

  /// For when `given` has changed.
  void republish();

 private:
  void update();
  void updateMacTable();
  void updateCpuDevice();

  const Vaultra::StateDocument& given_;
  Fenna::Ptr<const KernelNetInfo::Status> kni_;
  Fenna::Ptr<Shoal::Bridging::Status> macTable_;
  Vek::Owned<SnoopingTrap> dhcp4_;
  Vek::Owned<SnoopingTrap> dhcp6_;
  Vek::Owned<MacTableMirror> macTableMirror_;
  Vek::Owned<CpuDevice> cpu_;
  Moro::Task update_{*this, &SnoopingHardware::update};
};

}  // namespace Host
