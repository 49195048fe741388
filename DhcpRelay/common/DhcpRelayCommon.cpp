/*
 * Answers questions that need more than one entity: which interface a route leaves by, whether a
 * VLAN's interface relays or is up, and which virtual MAC an interface uses. Route questions go to
 * a WayTable, whose device indexes are then turned into interface identifiers, an empty one
 * meaning that none was found. It also corrects the counters when the kernel refuses a send that
 * was already counted as forwarded.
 */
#include "DhcpRelay/common/DhcpRelayCommon.h"

#include "DhcpRelay/common/Counters.h"
#include "DhcpRelay/common/Family.h"
#include "platform/dhcp/MessageTypes.h"
#include "platform/net/Headers.h"
#include "platform/net/Pam.h"
#include "platform/runtime/Log.h"

namespace Ip::Helper::DhcpRelay {

namespace {

// Returns the empty identifier in two cases: the kernel device is unknown, which is traced, or it
// exists but is no interface of the agent, which is not.
Pelko::IntfId intfOfIndex(U32 ifIndex, const Interface::KniIntfStatusManager& intfStatusManager) {
  if (const Pelko::IntfId* intf = intfStatusManager.intfOfIndex(ifIndex)) return *intf;
  if (!intfStatusManager.kniRoot()->interface().contains(ifIndex)) {
    TRACE(2, " Interface for ifindex {} does not exist.", ifIndex);
  }
  return {};
}

}  // namespace

// Installs a handler that owns its copies of the VRF name and the handles, since it runs long
// after this call returns. egressOf may be empty; refused requests are then ignored and only
// replies are handled.
void countRefusedSends(Pelko::Pam& pam, L3::VrfName vrf, Fenna::Ptr<CounterStatus> counters,
                       Fenna::Ptr<const Interface::KniIntfStatusManager> intfStatusManager,
                       EgressOfSend egressOf) {
  // Held sends leave within the turn that sent them, before any kernel notice is read, so the way
  // is the one that the request was counted under, and a reply's device is its interface's.
  pam.refusalHandlerIs([vrf = std::move(vrf), counters = std::move(counters),
                        manager = std::move(intfStatusManager), egressOf = std::move(egressOf)](
                           const Pelko::UdpEnvelope& envelope, int error, std::size_t bytes) {
    const bool isReply = envelope.tag == kClientReplyTag;
    // Sends with any other tag were not counted as relayed packets, so there is nothing to take
    // back.
    if (!isReply && (envelope.tag != kServerRequestTag || !egressOf)) return;
    // A reply names its device in the envelope; a request leaves that to routing, so its interface
    // has to be asked for.
    const Pelko::IntfId intf =
        isReply ? intfOfIndex(envelope.ifIndex, *manager) : egressOf(envelope);
    // Moves one packet between counts: 5 forwarded and 0 dropped become 4 and 1, both in total and
    // under the interface.
    sendRefused(*counters, isReply, intf);
    const KernelNetInfo::Interface* device = manager->deviceOf(intf);
    // An MTU of 0 in the log means that no device was found for the interface.
    const U32 mtu = device ? device->mtu : 0;
    TRACE(1, " the kernel refused the {} of {} bytes to {} in vrf {} by {}: {}",
          isReply ? "reply" : "request", bytes, envelope.dst, vrf, intf, std::strerror(error));
    if (isReply) {
      Vek::logWarning("cannot relay a reply by {} in VRF {}: {} ({} bytes, MTU {})", intf, vrf,
                      std::strerror(error), bytes, mtu);
    } else {
      Vek::logWarning("cannot relay a request to server {} in VRF {}: {} ({} bytes by {}, MTU {})",
                      envelope.dst, vrf, std::strerror(error), bytes, intf, mtu);
    }
  });
}

// Yields an interface only when the route has a single egress. Use egressIntfs where several are
// acceptable.
Pelko::IntfId egressIntf(const Pelko::RouteQuestion& question, Pelko::WayTable& ways,
                         const Interface::KniIntfStatusManager& intfStatusManager,
                         Pelko::WayTable::Named named) {
  if (question.destination.empty()) {
    TRACE(2, " no destination Ip ");
    return {};
  }
  const U32 ifIndex = ways.chosen(question, named);
  // Index 0 is never a device in Linux, so it can stand for no single choice.
  if (ifIndex == 0) {
    TRACE(2, "No single egress interface found for destIp {}", question.destination);
    return {};
  }
  return intfOfIndex(ifIndex, intfStatusManager);
}

std::vector<Pelko::IntfId> egressIntfs(const Pelko::RouteQuestion& question, Pelko::WayTable& ways,
                                       const Interface::KniIntfStatusManager& intfStatusManager,
                                       Pelko::WayTable::Named named) {
  std::vector<Pelko::IntfId> intfs;
  for (const U32 ifIndex : ways.devices(question, named)) {
    Pelko::IntfId intf = intfOfIndex(ifIndex, intfStatusManager);
    // Drops devices that are no interface, and repeats: if devices 7 and 9 both map to one
    // interface, it is listed once, at the place of the first.
    if (!intf.empty() && std::ranges::find(intfs, intf) == intfs.end()) intfs.push_back(intf);
  }
  if (intfs.empty()) TRACE(2, "No egress interfaces found for destIp {}", question.destination);
  return intfs;
}

// True if any of the route's devices belongs to the interface, so one match among several equal
// paths is enough.
bool routesBy(const Pelko::RouteQuestion& question, const Pelko::IntfId& intf,
              Pelko::WayTable& ways, const Interface::KniIntfStatusManager& intfStatusManager,
              Pelko::WayTable::Named named) {
  return std::ranges::any_of(ways.devices(question, named), [&](U32 ifIndex) {
    const Pelko::IntfId* held = intfStatusManager.intfOfIndex(ifIndex);
    // A device that is no interface has the empty identifier.
    return held ? *held == intf
                : intf.empty() && intfStatusManager.kniRoot()->interface().contains(ifIndex);
  });
}

// Goes by the effective configuration, so global servers that an interface has taken over count
// too. An interface without an entry is not configured.
bool isDhcpRelayConfiguredOnSvi(bool isV4, Bridging::VlanId vlan,
                                const ShadowConfig& shadowConfig) {
  const Pelko::IntfId intf = vlan.intfId();
  const auto config = shadowConfig.intfConfig(intf);
  const bool configured =
      config && (isV4 ? Relay<IPv4>::hasServers(*config) : Relay<IPv6>::hasServers(*config));
  TRACE(3, "DhcpRelay {}configured on intf: {} for {}", configured ? "" : "not ", intf,
        isV4 ? "v4" : "v6");
  return configured;
}

// A VLAN without an interface status counts as down.
bool isVlanIntfUp(Bridging::VlanId vlan, const Interface::VlanIntfStatusDir& vlanIntfStatusDir) {
  const auto status = vlanIntfStatusDir.intfStatus(vlan.intfId());
  if (!status) return false;
  const bool up = status->operStatus() == Interface::IntfOperStatus::up;
  TRACE(3, "VlanIntf: {} is {} for VlanId: {}", status->intfId(), up ? "UP" : "DOWN", vlan.value());
  return up;
}

std::optional<Pelko::EthAddr> virtualRouterMacOf(
    const Pelko::IntfId& intf, const Ip::Status& ipStatus,
    const Routing::Fhrp::VirtualRouterMacStatus& vrMac) {
  const auto status = ipStatus.ipIntfStatus(intf);
  const Pelko::EthAddr& mac = vrMac.virtualRouterMacAddr();
  // A MAC of all zeros means that no virtual router address is set, so the interface's wish to use
  // one is not enough.
  if (!status || !status->useVirtualRouterMac() || mac.isZero()) return std::nullopt;
  return mac;
}

}  // namespace Ip::Helper::DhcpRelay
