// The root of the effective configuration. It copies the agent-wide settings, keeps a machine for
// each configured interface and one for global mode, and decides which interfaces are in global
// mode. ShadowState.h tells how the three work together.
#pragma once

#include "DhcpRelay/shadow/AbsentIntfsSm.h"
#include "DhcpRelay/shadow/ShadowDhcpRelayGlobalConfigSm.h"
#include "DhcpRelay/shadow/ShadowIntfConfigSm.h"
#include "platform/types/Ip.h"

namespace Ip::Helper::DhcpRelay {

class IntfSelectorSm : public Vek::Reactor {
 public:
  struct Inputs {
    Fenna::Ptr<const Ip::Status> ipStatus;
    Fenna::Ptr<const Ip6::Status> ip6Status;
    Fenna::Ptr<const Config> dhcpRelayConfig;
    Fenna::Ptr<ShadowConfig> dhcpRelayShadowConfig;
    Fenna::Ptr<Status> dhcpRelayStatus;
    Fenna::Ptr<IntfsWithDhcpServerv4> intfCollectionv4;
    Fenna::Ptr<IntfsWithDhcpServerv6> intfCollectionv6;
    Fenna::Ptr<const Interface::AllIntfStatusDir> allIntfStatusDir;
  };

  explicit IntfSelectorSm(const Inputs& inputs);

  /// The status outlives the process: each interface that an earlier run relayed on and this one
  /// does not loses its status, bindings included, as if its configuration had gone just now. Run
  /// once the relays are built, so that they follow it as they follow such a change.
  void forgetEarlierIntfs() const;

 private:
  static constexpr const char* kTraceHandle = ShadowState::kTraceHandle;

  template <class... T>
  void mirror(Vek::Scalar<T> Config::*... attrs);
  void handleRemoteDeviceConfig(const Pelko::IpGenAddr& address);
  void handleDhcpRelayGlobalModeConfig();
  void handleIntfConfig(const Pelko::IntfId& intf);
  void resetIntfConfig(IntfConfig& member, const IntfStatus* status);

  template <class Family>
  const Fenna::Ptr<const typename Layer3<Family>::Status>& ipStatus() const;
  template <class Family>
  void watchEligibility();
  template <class Family>
  void handleHasServerGlobal();
  template <class Family>
  void handlePossibleActiveGlobalModeIntfs(const L3::VrfName& vrf, const Pelko::IntfId& intf);

  Fenna::Ptr<const Ip::Status> ipStatus_;
  Fenna::Ptr<const Ip6::Status> ip6Status_;
  const ShadowState state_;
  Vek::Owned<ShadowDhcpRelayGlobalConfigSm> shadowDhcpRelayGlobalConfigSm_;
  Vek::OwnedMap<Pelko::IntfId, ShadowIntfConfigSm> shadowIntfConfigSm_;
  Vek::Owned<AbsentIntfsSm> absentIntfsSm_;
};

}  // namespace Ip::Helper::DhcpRelay
