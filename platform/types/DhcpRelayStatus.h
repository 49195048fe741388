// What the relay reports. The agent is the only writer, and it outlives the agent's process.
#pragma once

#include "platform/net/Address.h"
#include "platform/net/Names.h"
#include "platform/runtime/Entity.h"

namespace Ip::Helper::DhcpRelay {

struct VrfIpPair {
  L3::VrfName vrf;
  Pelko::IpGenAddr ip;
  VEK_FIELDS(VrfIpPair, vrf, ip);
};

/// The default value means that the binding has not been written yet.
struct PrefixBindingAttrs {
  Pelko::Ip6Addr clientAddr;
  U32 iaid = 0;
  /// Seconds; all ones means for ever.
  U32 validLifeTime = 0;
  /// UTC.
  Fenna::Duration allotmentTime = 0;
  bool immediateSync = false;
  L3::VrfName vrfName = L3::VrfName::defaultVrf();
  VEK_FIELDS(PrefixBindingAttrs, clientAddr, iaid, validLifeTime, allotmentTime, immediateSync,
             vrfName);
};

VEK_ENUM(Source, local, remote);

/// A delegated prefix, or an address as a /128.
class PrefixBinding : public Vek::Entity {
  VEK_MEMBER(PrefixBinding, Pelko::Ip6Prefix, prefix);
  VEK_ATTR(Fenna::Bytes, duid);
  VEK_ATTR(Source, source);
  VEK_ATTR(PrefixBindingAttrs, addrAttrs);
};

class IntfStatus : public Vek::Entity {
  VEK_MEMBER(IntfStatus, Pelko::IntfId, intfId);
  VEK_COLLECTION(Pelko::Ip6Prefix, PrefixBinding, prefixBinding);
  VEK_ATTR(bool, usingGlobalModeServersV4);
  VEK_ATTR(bool, usingGlobalModeServersV6);
  /// A configured interface that does not exist.
  VEK_ATTR(bool, absent);
};

class CounterIntfStatus : public Vek::Entity {
  VEK_MEMBER(CounterIntfStatus, Pelko::IntfId, intfId);
  VEK_ATTR(Fenna::Duration, lastResetTime);
  VEK_COUNTER(U64, requestsReceived);
  VEK_COUNTER(U64, requestsForwarded);
  VEK_COUNTER(U64, requestsDropped);
  VEK_COUNTER(U64, repliesReceived);
  VEK_COUNTER(U64, repliesForwarded);
  VEK_COUNTER(U64, repliesDropped);
  VEK_COUNTER(U64, requestsForwardedWithNonSubnetIp);
  VEK_COUNTER(U64, requestsForwardedWithCrossVrfIp);
  VEK_COUNTER(U64, requestsDroppedByOption79);
};

class CounterStatus : public Vek::Entity {
  VEK_ENTITY(CounterStatus);
  VEK_COLLECTION(Pelko::IntfId, CounterIntfStatus, counterIntfStatus);
  VEK_ATTR(Fenna::Duration, lastResetAllTime);
  VEK_COUNTER(U64, totalRequestsReceived);
  VEK_COUNTER(U64, totalRequestsForwarded);
  VEK_COUNTER(U64, totalRequestsDropped);
  VEK_COUNTER(U64, totalRepliesReceived);
  VEK_COUNTER(U64, totalRepliesForwarded);
  VEK_COUNTER(U64, totalRepliesDropped);
  VEK_COUNTER(U64, totalRequestsForwardedWithNonSubnetIp);
  VEK_COUNTER(U64, totalRequestsForwardedWithCrossVrfIp);
  VEK_COUNTER(U64, totalRequestsDroppedByOption79);
  VEK_COUNTER(U32, numSmartRelayedHosts);
  VEK_ATTR(U32, numSmartRelayedHostsMax, 65536);
  VEK_COUNTER(U32, numAllSubnetsHostsv6);
  VEK_ATTR(U32, numAllSubnetsHostsv6Max, 65536);
  VEK_ATTR(Fenna::Duration, counterUpdateTime);
  VEK_ATTR(bool, coalesceUpdatesToVaultra);

  /// Set by the counts of packets, which change with every packet, and cleared when they are
  /// published: only the first count after a publication notifies. Not in the state document.
  Vek::Scalar<bool> countedAttr{this, false};
};

/// The servers that do not support virtual subnet selection (RFC 6607).
class VssSubOptUnsupportedServers : public Vek::Entity {
  VEK_ENTITY(VssSubOptUnsupportedServers);
  VEK_SET(VrfIpPair, serverIp);
  VEK_SET(VrfIpPair, serverIp6);
};

class LocalSyncStatus : public Vek::Entity {
  VEK_ENTITY(LocalSyncStatus);
  VEK_ATTR(bool, listening);
  VEK_ATTR(Pelko::IpGenAddr, localAddr);
  VEK_ATTR(Pelko::Port, localPort);
  VEK_ATTR(Fenna::String, noListenReason);
  VEK_COUNTER(U32, syncOut);
};

class RemoteDeviceStatus : public Vek::Entity {
  VEK_MEMBER(RemoteDeviceStatus, Pelko::IpGenAddr, address);
  VEK_ATTR(Pelko::Port, port);
  VEK_COUNTER(U32, numUpdates);
  VEK_ATTR(Fenna::Duration, lastTime);
  VEK_ATTR(Fenna::String, connStatus);
  VEK_ATTR(std::optional<Fenna::String>, connReason);
  /// Bindings of the device that were not taken: too many, or allotted too far ahead.
  VEK_COUNTER(U32, bindingsRefused);
};

/// Whether the stored routes have been reconciled since the system started.
VEK_ENUM(PdRoutesReconciliation, pending, reconciled);
VEK_ENUM(RemoteSyncInactiveReason, none, mlag);

class Status : public Vek::Entity {
  VEK_ENTITY(Status);
  VEK_COLLECTION(Pelko::IntfId, IntfStatus, intfStatus);
  VEK_ATTR(bool, runControl);
  VEK_ATTR(bool, failoverCopyInProgress);
  VEK_ATTR(bool, dhcpRelayRunControlV4);
  VEK_ATTR(bool, dhcpRelayRunControlV6);
  VEK_ATTR(PdRoutesReconciliation, pdReconciliation);
  /// The boot whose clock the allotment times are kept true to, and UTC less that clock as the
  /// allotment times read it: it changes only when they move with a step of UTC.
  VEK_ATTR(Fenna::String, allotmentBootId);
  VEK_ATTR(Fenna::Duration, allotmentUtcOffset);
  VEK_ATTR(bool, tunnelReqDisable);
  VEK_ATTR(bool, tunnelReply);
  VEK_ATTR(bool, mlagPeerLinkReqDisable);
  VEK_SET(Bridging::VlanId, reqFloodDisableVlan);
  VEK_CHILD(CounterStatus, counterStatus);
  VEK_CHILD(VssSubOptUnsupportedServers, vssSubOptUnsupportedServers);
  VEK_ATTR(bool, hasIPv4ServerGlobal);
  VEK_ATTR(bool, hasIPv6ServerGlobal);
  VEK_ATTR(bool, dhcp4SnoopingRunnable);
  VEK_ATTR(bool, dhcp6SnoopingRunnable);
  VEK_ATTR(bool, dhcpSnoopingRunControlV4);
  VEK_ATTR(bool, dhcpSnoopingRunControlV6);
  VEK_ATTR(bool, dhcpReqFloodRestrictRunControl);
  VEK_ATTR(RemoteSyncInactiveReason, remoteSyncInactiveReason);
  VEK_CHILD(LocalSyncStatus, localSyncStatus);
  VEK_COLLECTION(Pelko::IpGenAddr, RemoteDeviceStatus, remoteDeviceStatus);
};

class IntfPrefixBindingForSync : public Vek::Entity {
  VEK_MEMBER(IntfPrefixBindingForSync, Pelko::IntfId, intfId);
  VEK_COLLECTION(Pelko::Ip6Prefix, PrefixBinding, prefixBinding);
};

class IntfVrfForSync : public Vek::Entity {
  VEK_MEMBER(IntfVrfForSync, Pelko::IntfId, intfId);
  VEK_ATTR(L3::VrfName, vrfName);
};

/// The bindings that remote devices may read.
class PrefixDelegationSyncStatus : public Vek::Entity {
  VEK_ENTITY(PrefixDelegationSyncStatus);
  VEK_COLLECTION(Pelko::IntfId, IntfVrfForSync, syncIntfVrfBasis);
  VEK_COLLECTION(Pelko::IntfId, IntfPrefixBindingForSync, intfStatus);
};

/// A release of one client's binding that a remote device may not have heard of: its stale copy
/// must not bring the binding back while the binding would have lasted.
struct SyncReleaseAttrs {
  Pelko::IntfId intfId;
  Pelko::Ip6Prefix prefix;
  Fenna::Bytes duid;
  U32 iaid = 0;
  /// UTC, as this device's allotment times are.
  Fenna::Duration time = 0;
  /// The allotment time of the binding that it ended, as the device that allotted it dated it.
  Fenna::Duration sent = 0;
  /// UTC: when the binding that it ended would have ended.
  Fenna::Duration until = 0;
  VEK_FIELDS(SyncReleaseAttrs, intfId, prefix, duid, iaid, time, sent, until);
};

class SyncRelease : public Vek::Entity {
  /// The interface, prefix, DUID and IAID, which the attributes name too.
  VEK_MEMBER(SyncRelease, Fenna::String, name);
  VEK_ATTR(SyncReleaseAttrs, attrs);
};

/// The releases that this device keeps from remote devices' copies. Their times are read as the
/// relay status's allotment times are, by the boot and the offset of UTC from its clock.
class SyncReleases : public Vek::Entity {
  VEK_ENTITY(SyncReleases);
  VEK_ATTR(Fenna::String, bootId);
  VEK_ATTR(Fenna::Duration, utcOffset);
  // Not `release`, which would hide the node's own.
  VEK_COLLECTION(Fenna::String, SyncRelease, syncRelease);
};

}  // namespace Ip::Helper::DhcpRelay
