// The agent: what the host creates and starts. After start-up it only answers the state dump
// command; everything else is a reaction of the machines under its three roots.
#pragma once

#include "DhcpRelay/agent/Roots.h"
#include "platform/services/CAgent.h"
#include "platform/services/ChildProcessTracker.h"

namespace Ip::Helper::DhcpRelay {

class Agent : public AgentBase::CAgent {
 public:
  explicit Agent(Fenna::String name) : CAgent(std::move(name)) {}
  ~Agent() override;

  bool mountsComplete() const { return state_.has_value(); }
  bool ready() const { return bool(dhcpRelayRoot_); }
  /// Once the mounts are complete.
  const AgentState& state() const { return *state_; }

  void dumpState(const Moro::DumpContext& context, U32 indent) const;

  void doInit() override;
  /// Throws, having created nothing, unless the mounts succeeded.
  void doMountsComplete(Vaultra::MountStatus status,
                        const Fenna::Ptr<Vaultra::EntityManager>& em) override;

 private:
  // Destroyed from the bottom up.
  Fenna::Ptr<Moro::ChildProcessTrackerSm> childProcessTrackerSm_;
  std::optional<AgentState> state_;
  Vek::Owned<DhcpRelayCommon::Root> dhcpCommonRoot_;
  Vek::Owned<Bridging::DhcpSnooping::Root> dhcpSnoopingRoot_;
  Vek::Owned<DhcpRelayRoot> dhcpRelayRoot_;
};

// The plug-in's exports.
extern "C" {
[[gnu::visibility("default")]] AgentBase::AgentFactory agentFactory;
/// For a debugger: the agent, once it is ready.
[[gnu::visibility("default")]] extern Agent* dhcpRelayAgentAddr;
}

}  // namespace Ip::Helper::DhcpRelay
