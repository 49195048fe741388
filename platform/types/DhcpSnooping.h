// The configuration and status of DHCP snooping. Each family has its own of every entity.
#pragma once

#include "platform/net/Address.h"
#include "platform/net/Names.h"
#include "platform/runtime/Entity.h"

namespace Bridging::DhcpSnooping {

/// A port's own circuit id, in place of the configured format and type.
class UserDefinedCircuitId : public Vek::Entity {
  VEK_MEMBER(UserDefinedCircuitId, Pelko::IntfId, intfId);
  VEK_ATTR(bool, circuitIdTypeValid);
  VEK_ATTR(U8, circuitIdType);
  VEK_ATTR(Fenna::String, circuitIdValue);
};

class Config : public Vek::Entity {
  VEK_ENTITY(Config);
  VEK_ATTR(bool, snoopingEnabled);
  VEK_ATTR(bool, informationOptionEnabled);
  VEK_ATTR(bool, snoopingBridgingEnabled);
  VEK_SET(VlanId, vlan);
  /// "%p:%v" (port and VLAN) or "%h:%p" (host name and port).
  VEK_ATTR(Fenna::String, circuitIdFormat, "%p:%v");
  /// Whether `circuitIdType` and a length go in front of the circuit id.
  VEK_ATTR(bool, circuitIdTypeValid);
  VEK_ATTR(U8, circuitIdType);
  VEK_COLLECTION(Pelko::IntfId, UserDefinedCircuitId, userDefinedCircuitId);
};

class Dhcp6Config : public Vek::Entity {
  VEK_ENTITY(Dhcp6Config);
  VEK_ATTR(bool, snoopingEnabled);
  VEK_ATTR(bool, remoteIdOptionEnabled);
  VEK_SET(VlanId, vlan);
};

class CounterConfig : public Vek::Entity {
  VEK_ENTITY(CounterConfig);
  // Commands: each change is one request, whatever the value.
  VEK_ATTR(double, resetCountersRequest);
  VEK_ATTR(double, resetDebugCountersRequest);
  /// On the clock of Vek::System::currentTime.
  VEK_ATTR(Fenna::Duration, counterUpdateRequestTime);
};

class CounterIntfStatus : public Vek::Entity {
  VEK_MEMBER(CounterIntfStatus, Pelko::IntfId, intfId);
  VEK_COUNTER(U64, requestsReceived);
  VEK_COUNTER(U64, requestsForwarded);
  VEK_COUNTER(U64, requestsDropped);
  VEK_COUNTER(U64, repliesReceived);
  VEK_COUNTER(U64, repliesForwarded);
  VEK_COUNTER(U64, repliesDropped);
};

class VlanStatus : public Vek::Entity {
  VEK_MEMBER(VlanStatus, VlanId, vlanId);
  VEK_ATTR(Fenna::Duration, lastResetTime);
  VEK_COUNTER(U64, requestsReceived);
  VEK_COUNTER(U64, requestsForwarded);
  VEK_COUNTER(U64, requestsDropped);
  VEK_COUNTER(U64, repliesReceived);
  VEK_COUNTER(U64, repliesForwarded);
  VEK_COUNTER(U64, repliesDropped);
  /// Changes with every count on an interface, so that nobody need watch the interfaces.
  VEK_COUNTER(U8, intfCounterUpdated);
  VEK_COLLECTION(Pelko::IntfId, CounterIntfStatus, counterIntfStatus);
};

/// Counts on all VLANs, snooped or not, and tells why frames were dropped.
class DebugCounters : public Vek::Entity {
  VEK_ENTITY(DebugCounters);
  VEK_ATTR(Fenna::Duration, lastResetTime);
  VEK_COUNTER(U64, requestsReceived);
  VEK_COUNTER(U64, requestsForwarded);
  VEK_COUNTER(U64, requestsDropVlanIdErr);
  VEK_COUNTER(U64, requestsDropParseErr);
  VEK_COUNTER(U64, requestsDropDhcpOpErr);
  VEK_COUNTER(U64, requestsDropInfoOptErr);
  VEK_COUNTER(U64, requestsDropDisabled);
  VEK_COUNTER(U64, responsesReceived);
  VEK_COUNTER(U64, responsesForwarded);
  VEK_COUNTER(U64, responsesDropVlanIdErr);
  VEK_COUNTER(U64, responsesDropParseErr);
  VEK_COUNTER(U64, responsesDropDhcpOpErr);
  VEK_COUNTER(U64, responsesDropInfoOptErr);
  VEK_COUNTER(U64, responsesDropDisabled);
};

class Status : public Vek::Entity {
  VEK_ENTITY(Status);
  VEK_ATTR(bool, enabled);
  VEK_ATTR(bool, bridgingEnabled);
  /// The snooped VLANs.
  VEK_COLLECTION(VlanId, VlanStatus, vlanStatus);
  /// The VLANs that the switch's own DHCP server serves. Nothing is counted in these entries.
  VEK_COLLECTION(VlanId, VlanStatus, snoopingServerVlan);
  /// The VLANs that the other family snoops and this one relays.
  VEK_SET(VlanId, relaySnoopingVlan);
  VEK_CHILD(DebugCounters, debugCounters);
  /// The `counterUpdateRequestTime` that the counters answer, not the time of their copy.
  VEK_ATTR(Fenna::Duration, counterUpdateTime);
};

VEK_ENUM(Trapped, nothing, clientMessages, allMessages);

/// The messages that snooping takes off each port, and that the switch must not forward as well.
class TrapStatus : public Vek::Entity {
  VEK_ENTITY(TrapStatus);
  VEK_MAP(Pelko::IntfId, Trapped, port);
  /// VLANs whose server messages are taken off every port that is listed, also where the port
  /// traps client messages only: a frame with the VLAN's tag, or an untagged one that travels in
  /// the VLAN.
  VEK_SET(VlanId, serverVlan);
  /// Every server message of every listed port is taken, whatever its VLAN.
  VEK_ATTR(bool, allServerMessages);
};

/// What one slice of the switching hardware reports.
class HwStatus : public Vek::Entity {
  VEK_ENTITY(HwStatus);
  VEK_ATTR(bool, hwDhcpSnoopingEnabled);
};

}  // namespace Bridging::DhcpSnooping
