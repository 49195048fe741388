/*
 * Builds the agent's machines from AgentState and passes each the handles it works with. The
 * common root creates the selector, then run control; the relay root creates the counters'
 * machine, then the DHCPv4 and DHCPv6 relays; snoopingInputs does the same selection for a root
 * that the agent creates itself. The parts meet through shared entities, such as the shadow
 * configuration and the packet queues, so each must receive the same handle from the one state.
 */
#include "DhcpRelay/agent/Roots.h"

namespace DhcpRelayCommon {

void Root::initializedIs(bool initialized) {
  // The manager's presence doubles as the flag, so repeating a value does nothing: a second true
  // does not rebuild a running manager.
  if (initialized == bool(smManager_)) return;
  TRACE_ENTRY();
  // The selector is kept, and with it the machine that was given the shadow configuration and the
  // interface collections.
  if (!initialized) return smManager_.reset();

  const Ip::Helper::DhcpRelay::AgentState& s = state_;
  // Empty only on the first true. After true, false, true, the selector is still the first one and
  // just the manager is new.
  if (!intfSelectorSm_) {
    intfSelectorSm_.emplace(Ip::Helper::DhcpRelay::IntfSelectorSm::Inputs{
        .ipStatus = s.ipStatus,
        .ip6Status = s.ip6Status,
        .dhcpRelayConfig = s.dhcpRelayConfig,
        .dhcpRelayShadowConfig = s.dhcpRelayShadowConfig,
        .dhcpRelayStatus = s.dhcpRelayStatus,
        .intfCollectionv4 = s.intfCollectionv4,
        .intfCollectionv6 = s.intfCollectionv6,
        .allIntfStatusDir = s.allIntfStatusDir,
    });
  }
  // Comes after the selector because it is given the same shadow configuration and interface
  // collections, which the selector should have had its chance to fill. The interface manager
  // passed here is that of the default namespace.
  smManager_.emplace(SmManager::Inputs{
      .dhcpRelayShadowConfig = s.dhcpRelayShadowConfig,
      .counterStatus = s.counterStatus,
      .dhcpRelayStatus = s.dhcpRelayStatus,
      .ipLockingStatus = s.ipLockingStatus,
      .dhcpPacketQueues = s.dhcpPacketQueues,
      .dhcp6PacketQueues = s.dhcp6PacketQueues,
      .vlanIntfStatusDir = s.vlanIntfStatusDir,
      .intfStatusManager = s.intfStatusManager,
      .intfCollectionv4 = s.intfCollectionv4,
      .intfCollectionv6 = s.intfCollectionv6,
      .vtiStatusDir = s.vtiStatusDir,
      .timerWheel = s.timerWheel,
      .hwDhcpRelayFloodRestrictStatusDir = s.hwDhcpRelayFloodRestrictStatusDir,
      .dhcpSnoopingStatus = s.dhcpSnoopingStatus,
      .dhcp6SnoopingStatus = s.dhcp6SnoopingStatus,
  });
}

}  // namespace DhcpRelayCommon

namespace Ip::Helper::DhcpRelay {

DhcpRelayRoot::DhcpRelayRoot(const AgentState& s) {
  TRACE_ENTRY();
  // Created ahead of the relays, which are given the same counterStatus. As the first member it is
  // also destroyed last, after both relays are gone.
  dhcpRelayCountersSm_.emplace(DhcpRelayCountersSm::Inputs{
      .dhcpRelayCounterConfig = s.dhcpRelayCounterConfig,
      .dhcpRelayStatus = s.dhcpRelayStatus,
      .counterStatus = s.counterStatus,
      .timerWheel = s.timerWheel,
  });
  // Takes the root of the interface managers rather than the default namespace's manager, as does
  // the DHCPv6 relay below. Its queues and its interface collection are those of DHCPv4.
  dhcpRelayV4Root_.emplace(Root::Inputs{
      .intfStatusManagerRoot = s.intfStatusManagerRoot,
      .allVrfStatus = s.allVrfStatus,
      .ipStatus = s.ipStatus,
      .ownAddresses = s.ownAddresses,
      .dhcpSnoopingStatus = s.dhcpSnoopingStatus,
      .dhcpPacketQueues = s.dhcpPacketQueues,
      .timerWheel = s.timerWheel,
      .bridgingConfig = s.bridgingConfig,
      .dhcpRelayStatus = s.dhcpRelayStatus,
      .dhcpRelayShadowConfig = s.dhcpRelayShadowConfig,
      .fhrpVrMacStatus = s.fhrpVrMacStatus,
      .intfCollectionv4 = s.intfCollectionv4,
      .counterStatus = s.counterStatus,
  });
  // The one part that is also handed the entity manager itself, besides the bound handles. It gets
  // the DHCPv6 queues, snooping status and interface collection; mixing in a DHCPv4 queue or
  // collection would compile, since the types are the same.
  dhcpRelayV6Root_.emplace(Rootv6::Inputs{
      .intfStatusManagerRoot = s.intfStatusManagerRoot,
      .allVrfStatus = s.allVrfStatus,
      .ip6Status = s.ip6Status,
      .ownAddresses = s.ownAddresses,
      .mlagDhcpRelayStatus = s.mlagDhcpRelayStatus,
      .quonSyncDhcpRelayStatus = s.quonSyncDhcpRelayStatus,
      .mlagStatus = s.mlagStatus,
      .routeInputDir = s.routeInputDir,
      .vrfRouteInputSync = s.vrfRouteInputSync,
      .ip6MulticastGroupsDhcpRelay = s.ip6MulticastGroupsDhcpRelay,
      .dhcp6SnoopingStatus = s.dhcp6SnoopingStatus,
      .dhcp6PacketQueues = s.dhcp6PacketQueues,
      .entityMibStatus = s.entityMibStatus,
      .sysNetStatus = s.sysNetStatus,
      .intfCollectionv6 = s.intfCollectionv6,
      .dhcpRelayStatus = s.dhcpRelayStatus,
      .dhcpRelayShadowConfig = s.dhcpRelayShadowConfig,
      .counterStatus = s.counterStatus,
      .em = s.em,
  });
}

// Fixes the order of teardown: DHCPv4 first, then DHCPv6. Left to the members alone, it would be
// the reverse of their declaration, with DHCPv6 first. The counters' machine follows once this
// body has run.
DhcpRelayRoot::~DhcpRelayRoot() {
  dhcpRelayV4Root_.reset();
  dhcpRelayV6Root_.reset();
}

// Snooping serves both families from one root, so it gets both sets of queues, statuses and
// collections. Designated initializers have to follow the order in which Inputs declares its
// fields, so a new field goes in at its declared place.
Bridging::DhcpSnooping::Root::Inputs snoopingInputs(const AgentState& s) {
  return {
      .dhcpSnoopingConfig = s.dhcpSnoopingConfig,
      .dhcp6SnoopingConfig = s.dhcp6SnoopingConfig,
      .dhcpSnoopingCounterConfig = s.dhcpSnoopingCounterConfig,
      .dhcp6SnoopingCounterConfig = s.dhcp6SnoopingCounterConfig,
      .dhcpSnoopingStatus = s.dhcpSnoopingStatus,
      .dhcp6SnoopingStatus = s.dhcp6SnoopingStatus,
      .dhcpPacketQueues = s.dhcpPacketQueues,
      .dhcp6PacketQueues = s.dhcp6PacketQueues,
      .counterStatus = s.counterStatus,
      .dhcpRelayShadowConfig = s.dhcpRelayShadowConfig,
      .dhcpRelayStatus = s.dhcpRelayStatus,
      .dhcpServerVrfConfig = s.dhcpServerVrfConfig,
      .dhcpServerVrfStatus = s.dhcpServerVrfStatus,
      .ipLockingEnabledVlanStatus = s.ipLockingEnabledVlanStatus,
      .bridgingConfig = s.bridgingConfig,
      .bridgingStatus = s.bridgingStatus,
      .vlanStatusDir = s.vlanStatusDir,
      .vlanIntfStatusDir = s.vlanIntfStatusDir,
      .intfStatusManager = s.intfStatusManager,
      .sysNetStatus = s.sysNetStatus,
      .dot1xProfilingDhcpInput = s.dot1xProfilingDhcpInput,
      .hostDhcpInfoTable = s.hostDhcpInfoTable,
      .hwDhcpSnoopingStatusDir = s.hwDhcpSnoopingStatusDir,
      .hwDhcp6SnoopingStatusDir = s.hwDhcp6SnoopingStatusDir,
      .dhcpTrapStatus = s.dhcpTrapStatus,
      .dhcp6TrapStatus = s.dhcp6TrapStatus,
      .ipStatus = s.ipStatus,
      .ip6Status = s.ip6Status,
      .fhrpVrMacStatus = s.fhrpVrMacStatus,
      .ownAddresses = s.ownAddresses,
      .intfCollectionv4 = s.intfCollectionv4,
      .intfCollectionv6 = s.intfCollectionv6,
  };
}

}  // namespace Ip::Helper::DhcpRelay
