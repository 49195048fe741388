// One family's snooping: whether it may run, whether it does, and its workers.
//
// Snooping and flood restriction exclude each other, and hand over through the relay's status:
// - "Runnable" claims the hardware. Flood restriction gives way to it.
// - The workers start once flood restriction has cleared its run control.
// - The run control is set while a VLAN is snooped, and until the hardware has let go.
// Runnable and workers are separate tests; neither implies the other.
#pragma once

#include "DhcpRelay/common/HwSliceWatcher.h"
#include "DhcpRelay/snooping/DhcpRelayCfgSm.h"
#include "DhcpRelay/snooping/Family.h"
#include "DhcpRelay/snooping/ProfiledHostsSm.h"

namespace Bridging::DhcpSnooping {

template <class Family>
class ConfigSm;
class PamInterfaceSm;
class PamManager;
class StatusSm;
template <class Family>
class TrapSm;

template <class Family>
class SmManager : public Vek::Reactor {
 public:
  explicit SmManager(const RootInputs& inputs);
  /// Stops the workers, and leaves the flags in the relay's status as they are.
  ~SmManager() override;

 private:
  using Own = Snooping<Family>;

  void checkDhcpSnoopingRunnability();
  bool ishwDhcpSnoopingEnabled() const;
  bool runControl() const { return ((*in_.dhcpRelayStatus).*Own::runControl).get(); }
  bool floodRestricted() const { return in_.dhcpRelayStatus->dhcpReqFloodRestrictRunControl(); }

  void watchRelayConfig();
  void handleRelaySnoopingVlan(VlanId vlan);

  void handleConfigEnabled();
  void handleSnoopingRunnable();
  void workersWantedIs(bool wanted);
  void startSnoopingSms();
  void startControlSm();
  void handleDestroyed();

  const RootInputs in_;
  const Fenna::Ptr<const typename Own::Config> config_ = in_.*Own::config;
  const Fenna::Ptr<Status> status_ = in_.*Own::status;
  const Fenna::Ptr<const Status> otherStatus_ = in_.*Snooping<typename Own::Other>::status;
  /// What the workers write. It outlives them, and so do its counters.
  const Fenna::Ptr<Status> localStatus_ = Fenna::make<Status>();

  Vek::Owned<DhcpRelayCommon::HwSliceWatcher<HwStatus>> hwSlices_;
  Vek::Owned<DhcpRelayCfgSm<Family>> dhcpRelayCfgSm_;
  /// DHCPv4 alone. It follows the profiling input whether the workers run or not: a host that
  /// leaves the input leaves the table, whatever else is snooped.
  Vek::Owned<ProfiledHostsSm> profiledHostsSm_;

  bool workersWanted_ = false;
  bool changingWorkers_ = false;
  Vek::Owned<PamManager> pamManager_;
  Vek::Owned<ConfigSm<Family>> configSm_;
  Vek::Owned<PamInterfaceSm> pamInterfaceSm_;
  Vek::Owned<typename Own::ControlSm> controlSm_;
  Vek::Owned<TrapSm<Family>> trapSm_;
  Vek::Owned<StatusSm> statusSm_;
};

}  // namespace Bridging::DhcpSnooping
