// A client's request: the gateway and the ids that it carries, and the servers that get it.
#include "DhcpRelay/v4/Forwarding.h"

namespace Ip::Helper::DhcpRelay {
namespace {

using DhcpLib::DhcpMsgType;

/// The bytes that hexadecimal text spells, with a 0 in front of an odd number of digits. Empty for
/// any other text.
Fenna::String hexStrConvert(const Fenna::String& text) {
  // An odd count gets its 0 in front, so "abc" is read as "0abc" and gives the two bytes 0a bc.
  // Text that is no hexadecimal comes back empty, which the callers take for a bad id.
  const auto bytes = Vek::fromHex(text.size() % 2 ? '0' + text : text);
  return bytes ? Fenna::String(Fenna::textOf(*bytes)) : Fenna::String();
}

/// False when the configured remote id does not spell one.
bool setRemoteId(const DhcpRelaySm& sm, const IntfConfig& intfConfig, ClientRequest& request) {
  const Fenna::String& text = intfConfig.remoteId();
  // Without a configured id, the bridge's MAC address goes out as text, and configuredRemoteId
  // stays empty.
  if (text.empty()) {
    request.bridgeMac = sm.in().bridgingConfig->bridgeMacAddr().text();
    return true;
  }
  // The text is not empty here, so a format other than "%x" cannot fail; with "%x", text that is
  // not hexadecimal does.
  request.configuredRemoteId =
      sm.config().remoteIdEncodingFormatV4() == "%x" ? hexStrConvert(text) : text;
  return !request.configuredRemoteId.empty();
}

// Chooses which of the interface's addresses stands as gateway for this client. A Request is
// matched by the address that the client wants, any other DHCP message by the client's MAC
// address.
Pelko::IpAddrWithMask smartRelayRequest(DhcpSmartRelayIntfSm& smartRelaySm, const Arrival& in,
                                        DhcpMsgType type) {
  const Pelko::EthAddr client = in.hdr().clientMac();
  TRACE(3, " client being serviced by smart relay: {}", client);
  Pelko::IpAddrWithMask gateway;
  if (type == DhcpMsgType::request) {
    TRACE(3, " received a DHCP Request packet from client {}", client);
    // ciaddr goes before the requested-address option. With both zero, `gateway` stays at its
    // default and the return below falls back.
    Pelko::IpAddr wanted = in.hdr().ciaddr;
    if (wanted.isZero()) wanted = in.options.requestedIp;
    if (!wanted.isZero()) gateway = smartRelaySm.getLongestMatchingPrefix(wanted);
  } else {
    gateway = smartRelaySm.getGatewayIpForDiscoverPkt(client);
  }
  TRACE(3, " handled smart relay request for {} using gateway address: {}", client, gateway);
  // A default value means that nothing was chosen above, so the last primary address serves
  // instead.
  return gateway == Pelko::IpAddrWithMask{} ? smartRelaySm.lastPrimaryAddr() : gateway;
}

// Gathers what is the same for each server of the interface, so that relayToServers can use one
// ClientRequest for them all. Empty when the request cannot be relayed to any of them.
std::optional<ClientRequest> prepare(const DhcpRelaySm& sm, const Arrival& in,
                                     const IntfConfig& intfConfig) {
  const auto status = sm.in().ipStatus->ipIntfStatus(in.intf);
  REFUSE_IF(!status, 1, " No ip intf status found for interface {}", in.intf);

  const DhcpMsgType type = in.options.type;
  ClientRequest request{.arrival = in,
                        .ipIntfStatus = *status,
                        .dhcp = type != DhcpMsgType::bootp,
                        .gateway = status->activeAddrWithMask()};
  // Plain BOOTP keeps the interface's active address even where smart relay runs. The check for
  // zero comes after this step, because it must also cover what smart relay chose.
  if (auto* smartRelaySm = sm.smartRelaySm(in.intf); smartRelaySm && request.dhcp) {
    request.gateway = smartRelayRequest(*smartRelaySm, in, type);
  }
  REFUSE_IF(request.gateway.address.isZero(), 1,
            " No valid IP address found on client interface ( {} vrf: {} ). Dropping packet",
            in.intf, status->vrf());

  // The remote id is needed only with the information option on. The circuit id below is fetched
  // either way, but with the option off circuitIdOf gives back the configured text and cannot
  // fail.
  if (sm.config().informationOptOn()) {
    REFUSE_IF(!setRemoteId(sm, intfConfig, request), 1, " Invalid remote ID format {}",
              intfConfig.remoteId());
  }
  // `circuitId` may be a view into this string, which therefore has to be declared out here and
  // not within the call.
  Fenna::String spelt;
  const auto circuitId = circuitIdOf(sm.config(), intfConfig, spelt);
  REFUSE_IF(!circuitId, 1, " Invalid circuit ID format {}", intfConfig.circuitId());
  request.circuitId = *circuitId;
  return request;
}

/// Plain BOOTP has no option 82 that could lead its reply back from elsewhere.
bool canCarry(const ClientRequest& request, const VrfIpSrcIntfSrcIp& target, bool crossVrf) {
  // Plain means the client's own VRF, with neither a source interface nor a source address set for
  // the server.
  const bool plain = !crossVrf && target.srcIntf.empty() && target.srcIp.isZero();
  REFUSE_IF(!request.dhcp && !plain, 1,
            " Not relaying bootp packet for  intf {} to server ip {} in vrf {} because this is "
            "unsupported config",
            request.arrival.intf, target.ip, target.vrf);
  return true;
}

/// Those of the client's own VRF first.
void relayToServers(const DhcpRelaySm& sm, const ClientRequest& request,
                    const IntfServerIp& servers) {
  const Pelko::IntfId& intf = request.arrival.intf;
  const auto drop = [&] { pktDropped(sm.counters(), BootpOption::bootRequest, intf); };
  // A copy: the sends below may read the kernel's notices, and no reference outlives a read.
  const L3::VrfName clientVrf = request.ipIntfStatus.vrf();

  // These point at the keys of `servers`, which must not change until both loops are done.
  std::vector<const VrfIpSrcIntfSrcIp*> crossVrfTargets;
  const auto& targets = servers.serverIp().items();
  for (auto each = targets.begin(); each != targets.end(); ++each) {
    const VrfIpSrcIntfSrcIp& target = each->first;
    const DhcpVrfSm* serverVrf = sm.dhcpVrfSm(target.vrf);
    const bool crossVrf = target.vrf != clientVrf;
    // With no target across VRFs so far and none after it, nothing is sent after this one.
    const bool last = std::next(each) == targets.end() && crossVrfTargets.empty();
    // Example: with targets A and C in the client's VRF and B in another, A gets a copy and B is
    // put off. C ends the list, but still gets a copy, because B is waiting and takes the packet
    // itself. A target whose VRF has no machine is not put off, but counted as a drop below. The
    // order of the tests there matters: isServerVrfOpen learns whether there is a machine before
    // relayRequest is handed `*serverVrf`.
    if (serverVrf && request.dhcp && crossVrf) {
      crossVrfTargets.push_back(&target);
    } else if (!isServerVrfOpen(serverVrf != nullptr, target.vrf, target.ip) ||
               !canCarry(request, target, crossVrf) ||
               !relayRequest(sm, request, target, *serverVrf, crossVrf,
                             last ? Packet::own : Packet::copy)) {
      drop();
    }
  }

  // The servers in the client's own VRF have been served by now. However many targets were put
  // off, this counts as a single drop, whereas a failed send counts once for each server.
  if (!crossVrfTargets.empty() && !sm.infoOptOn()) {
    TRACE(1,
          " Not relaying packet across vrf for intf {} because information option is not set in "
          "the config ",
          intf);
    return drop();
  }
  for (const VrfIpSrcIntfSrcIp* target : crossVrfTargets) {
    const Packet packet = target == crossVrfTargets.back() ? Packet::own : Packet::copy;
    if (!relayRequest(sm, request, *target, *sm.dhcpVrfSm(target->vrf), true, packet)) drop();
  }
}

}  // namespace

// The result is a view into the text of `intfConfig` or into `spelt`, so both must outlive it. It
// is empty only when the information option is on and the id comes out with no bytes.
std::optional<std::string_view> circuitIdOf(const ShadowConfig& config,
                                            const IntfConfig& intfConfig, Fenna::String& spelt) {
  const Fenna::String& text = intfConfig.circuitId();
  if (!config.informationOptOn()) return text;
  // Text equal to the interface's name is taken literally under any format. Under a format other
  // than "%p", "0a1b" becomes two bytes, while "Ethernet1" on the interface Ethernet1 stays as it
  // is.
  const bool isText =
      config.circuitIdEncodingFormat() == "%p" || text == intfConfig.intfId().stringValue();
  if (!isText) spelt = hexStrConvert(text);
  const std::string_view id = isText ? std::string_view(text) : std::string_view(spelt);
  if (id.empty()) return std::nullopt;
  return id;
}

void handleRequest(const DhcpRelaySm& sm, const Arrival& in) {
  const auto intfConfig = sm.config().intfConfig(in.intf);
  if (!intfConfig) {
    TRACE(1, " receiving DHCP request packets on non-configured interface. Dropping it.");
    // This drop names no interface, unlike the one after prepare.
    return pktDropped(sm.counters(), BootpOption::bootRequest, {});
  }
  auto request = prepare(sm, in, *intfConfig);
  if (!request) return pktDropped(sm.counters(), BootpOption::bootRequest, in.intf);
  // An interface without servers ends here: nothing is sent and no drop is counted.
  if (const auto servers = sm.intfServerIpDir().drIntfServerIp(in.intf)) {
    relayToServers(sm, *request, *servers);
  }
}

}  // namespace Ip::Helper::DhcpRelay
