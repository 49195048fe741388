/*
 * Starts the agent in two stages. doInit opens the trace and requests the mounts; once they
 * succeed, doMountsComplete binds the state and builds the three roots over it, each relying on
 * the ones before. Only then does the agent publish its address and accept commands, so a command
 * finds the whole tree built.
 */
#include "DhcpRelay/agent/DhcpRelayAgent.h"

#include "DhcpRelay/agent/DhcpRelayCommandCallback.h"

namespace Ip::Helper::DhcpRelay {
namespace {

constexpr Zipmark::Sizes kTraceRingSizes{1, 50, 20, 150, 100};

constexpr std::array kMountPaths{
    "interface/status/all",
    "interface/status/local",
    "ip/status/",
    "ip6/status/",
    "ip/vrf/status/local",
    "ip6/multicastGroups/application/dhcprelay",
    "ip/helper/dhcprelay/config",
    "ip/helper/dhcprelay/counterConfig",
    "ip/helper/dhcprelay/status",
    "ip/helper/dhcprelay/quonSyncStatus",
    "ip/helper/dhcprelay/syncReleases",
    "ip/helper/dhcprelay/mlagStatus",
    "ip/helper/dhcprelay/hardware/status",
    "routing/fhrp/vrMacStatus",
    "routing6/vrf/input",
    "routing/vrf/inputSync",
    "bridging/config",
    "bridging/vlan/status",
    "bridging/dhcpsnooping/config",
    "bridging/dhcpsnooping/counterConfig",
    "bridging/dhcpsnooping/status",
    "bridging/dhcpsnooping/dhcp6Config",
    "bridging/dhcpsnooping/dhcp6CounterConfig",
    "bridging/dhcpsnooping/dhcp6Status",
    "bridging/dhcpsnooping/hardware/status",
    "bridging/dhcpsnooping/hardware/dhcp6Status",
    "interface/status/eth/vlan",
    "interface/status/eth/vxlan",
    "iplocking/vlanStatus",
    "iplocking/ipLockingStatus",
    "dhcpServer/vrf/config",
    "dhcpServer/vrf/status",
    "sys/net/status",
    "hardware/entmib/",
    "dot1x/profilingDhcpInput",
    "bridging/dhcpsnooping/hostInfo",
    "mlag/status",
    "bridging/status",
};

}  // namespace

Agent* dhcpRelayAgentAddr = nullptr;

Fenna::Ptr<AgentBase::CAgent> agentFactory(const Fenna::String& name) {
  return Fenna::make<Agent>(name);
}

// Clears the pointer only if it still names this agent, so destroying one agent leaves the
// registration of another intact.
Agent::~Agent() {
  if (dhcpRelayAgentAddr == this) dhcpRelayAgentAddr = nullptr;
}

void Agent::doInit() {
  if (!std::getenv("ZIPMARK_DISABLE")) {
    // For an agent named X the file is X-%d.qt, or X.qt when ZIPMARKDIR is set.
    Zipmark::initialize(name() + (std::getenv("ZIPMARKDIR") ? "" : "-%d") + ".qt", kTraceRingSizes);
  }
  TRACE_ENTRY();
  // Made here so that it exists when doMountsComplete passes it to the command callback.
  childProcessTrackerSm_ = Fenna::make<Moro::ChildProcessTrackerSm>();
  for (const char* path : kMountPaths) doMountPath(path);
}

void Agent::doMountsComplete(Vaultra::MountStatus status,
                             const Fenna::Ptr<Vaultra::EntityManager>& em) {
  TRACE_ENTRY();
  if (status != Vaultra::MountStatus::mountSuccess) {
    TRACE(0, "mount status {}", status);
    throw std::runtime_error("the agent could not mount its state");
  }
  TRACE(3, "Getting newly mounted entities");
  // Emplaced in the member before any root is built, because the common root keeps a reference to
  // it rather than a copy.
  const AgentState& state = state_.emplace(AgentState{.em = em});

  // The relays find the effective configuration, run control and snooping in place.
  TRACE(3, "Assigning agent properties.");
  dhcpCommonRoot_.emplace(state);
  dhcpSnoopingRoot_.emplace(snoopingInputs(state));
  // Creates the selector and run control before snooping starts. The selector must also exist by
  // the time relaysBuilt() is called below, which dereferences it unchecked.
  dhcpCommonRoot_->initializedIs(true);
  dhcpSnoopingRoot_->initializedIs(true);
  dhcpRelayRoot_.emplace(state);
  dhcpCommonRoot_->relaysBuilt();

  dhcpRelayAgentAddr = this;
  agentCommandCallbackIs(Fenna::make<DhcpRelayCommandCallback>(*this, childProcessTrackerSm_));
}

// Covers the DHCPv6 relay only, and writes nothing before the relays are built.
void Agent::dumpState(const Moro::DumpContext& context, U32 indent) const {
  if (dhcpRelayRoot_) dhcpRelayRoot_->dhcpRelayV6Root().dumpState(context, indent);
}

}  // namespace Ip::Helper::DhcpRelay
