// The roots under which all of the agent's work hangs. They watch nothing; they hand each part
// the entities that it may use.
#pragma once

#include "DhcpRelay/agent/AgentState.h"
#include "DhcpRelay/common/DhcpRelayCountersSm.h"
#include "DhcpRelay/control/SmManager.h"
#include "DhcpRelay/shadow/IntfSelectorSm.h"
#include "DhcpRelay/snooping/Root.h"
#include "DhcpRelay/v4/Root.h"
#include "DhcpRelay/v6/Rootv6.h"

namespace DhcpRelayCommon {

/// What relay and snooping share: the effective configuration, and run control.
class Root : public Vek::Reactor {
 public:
  /// `state` must outlive the root.
  explicit Root(const Ip::Helper::DhcpRelay::AgentState& state) : state_(state) {}

  /// True creates the selector and then the manager; false deletes only the manager.
  void initializedIs(bool initialized);
  /// Once the relays are built: see IntfSelectorSm::forgetEarlierIntfs.
  void relaysBuilt() const { intfSelectorSm_->forgetEarlierIntfs(); }

 private:
  const Ip::Helper::DhcpRelay::AgentState& state_;
  Vek::Owned<Ip::Helper::DhcpRelay::IntfSelectorSm> intfSelectorSm_;
  Vek::Owned<SmManager> smManager_;
};

}  // namespace DhcpRelayCommon

namespace Ip::Helper::DhcpRelay {

/// The counters and both relays. Each relay decides for itself whether it runs.
class DhcpRelayRoot : public Vek::Reactor {
 public:
  explicit DhcpRelayRoot(const AgentState& state);
  ~DhcpRelayRoot() override;

  const Rootv6& dhcpRelayV6Root() const { return *dhcpRelayV6Root_; }

 private:
  Vek::Owned<DhcpRelayCountersSm> dhcpRelayCountersSm_;
  Vek::Owned<Root> dhcpRelayV4Root_;
  Vek::Owned<Rootv6> dhcpRelayV6Root_;
};

Bridging::DhcpSnooping::Root::Inputs snoopingInputs(const AgentState& state);

}  // namespace Ip::Helper::DhcpRelay
