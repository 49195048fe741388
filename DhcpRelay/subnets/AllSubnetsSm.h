// Smart relay (DHCPv4) and all-subnets relay (DHCPv6), as a relay sees them. The relay owns one
// of these machines, and asks it for the machine of a packet's interface:
//
//   if (auto* sm = allSubnetsSm_->smartRelaySm(intf)) sm->dsrClientStateDel(key);
//
// An interface has a machine exactly while the feature is on for it, it has servers, and it has
// more than one address to offer. Its clients' states go with it.
#pragma once

#include "DhcpRelay/subnets/DhcpRelayAllSubnetsIntfSmv6.h"
#include "DhcpRelay/subnets/DhcpSmartRelayIntfSm.h"

namespace Ip::Helper::DhcpRelay {

template <class Family>
class AllSubnetsSm : public Vek::Reactor {
 public:
  using IntfSm =
      std::conditional_t<kIsV4<Family>, DhcpSmartRelayIntfSm, DhcpRelayAllSubnetsIntfSmv6>;

  struct Inputs {
    Fenna::Ptr<const ShadowConfig> dhcpRelayShadowConfig;
    Fenna::Ptr<const typename Layer3<Family>::Status> ipStatus;
    Fenna::Ptr<CounterStatus> counterStatus;
    Fenna::Ptr<const Moro::TimerWheel> timerWheel;
  };

  /// Starts the family's host count from zero.
  explicit AllSubnetsSm(const Inputs& inputs);

  /// Null when the interface has none. Valid until the configuration or an address changes.
  IntfSm* smartRelaySm(const Pelko::IntfId& intf) const { return smartRelaySm_.get(intf).get(); }

 private:
  static constexpr const char* kTraceHandle = kAllSubnetsTraceHandle;

  void handleAllSubnetsGlobal();
  void handleAllSubnets(const Pelko::IntfId& intf);
  bool isWanted(const IntfConfig& config) const;

  const Inputs inputs_;
  Vek::OwnedMap<Pelko::IntfId, IntfSm> smartRelaySm_;
};

}  // namespace Ip::Helper::DhcpRelay
