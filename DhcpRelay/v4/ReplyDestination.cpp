// Where a reply goes. The client's VRF is the one that the VSS sub-option names, or else the one in
// which the reply arrived. The client's gateway is the overriding server id across VRFs, or our
// address in the selected link, or giaddr. The interface is the one that holds the gateway, unless
// the vendor-specific sub-option names it.
#include "DhcpRelay/v4/Forwarding.h"

namespace Ip::Helper::DhcpRelay {
namespace {

using DhcpLib::InfoOpt;

/// The client must take its gateway for the server.
std::optional<Pelko::IpAddr> crossVrfGateway(const DhcpRelaySm& sm, const Arrival& in,
                                             const InfoOpt& info) {
  const Pelko::IpAddr gateway = info.serverIdOverride;
  REFUSE_IF(gateway.isZero(), 1, "Did not receive server-id override suboption.");
  if (sm.config().crossVrfServerIdPreserve()) {
    REFUSE_IF(in.options.serverId != gateway, 1,
              "Server ID Option 54 not equal to serverIdOverride. Dropping packe.t");
  } else {
    REFUSE_IF(!DhcpLib::setServerId(in.pkt->data(), gateway), 1,
              "Could not override server identifier option.");
  }
  return gateway;
}

std::optional<Pelko::IpAddr> sameVrfGateway(const DhcpRelaySm& sm, const Arrival& in,
                                            const InfoOpt* info) {
  if (!info || info->linkSelection.isZero()) return in.hdr().giaddr;
  const auto gateway = sm.intfLookupTbl().addressIn(in.vrf, info->linkSelection);
  REFUSE_IF(!gateway, 1, "Could not determine interface IP address.");
  return gateway;
}

std::optional<Pelko::IntfId> clientIntf(const DhcpRelaySm& sm, const L3::VrfName& vrf,
                                        Pelko::IpAddr gateway, const InfoOpt* info) {
  if (sm.config().vendorSpecificSubOptOn()) {
    if (info && !info->vendorIntfName.empty()) {
      TRACE(5, " Vendor-specific sub option: intfName {}", info->vendorIntfName);
      return Pelko::IntfId(std::string(info->vendorIntfName));
    }
    TRACE(1,
          "Server did not echo back the vendor-specific suboption, vendorSpecificSubOptOn: true");
    REFUSE_IF(info && sm.intfLookupTbl().hasSeveralIntfs(vrf, gateway), 1,
              " Dropping pkt as we have multiple interfaces related to the given vrfIpPair: ip:{} "
              "vrf:{}",
              gateway, vrf);
  }
  Pelko::IntfId intf = sm.intfLookupTbl().getIntfName(vrf, gateway);
  REFUSE_IF(intf.empty(), 1,
            " receiving DHCP reply packets for interface without dhcp server. Dropping it.");
  return intf;
}

/// `in.vrf` is that of the servers, and `sentFrom` the giaddr that the reply came back with: the
/// source of the request that it answers. A server of `intf` must route to that source by the
/// reply's interface, and a request from `intf` to that server must have carried it: otherwise an
/// option 82 that the client wrote itself, relayed while ours was off, could lead the reply to
/// another interface than the one whose request it answers.
bool isFromServerOf(const DhcpRelaySm& sm, const L3::VrfName& vrf, const Pelko::IntfId& intf,
                    const Arrival& in, Pelko::IpAddr sentFrom) {
  const auto servers = sm.intfServerIpDir().drIntfServerIp(intf);
  const DhcpVrfSm* vrfSm = sm.dhcpVrfSm(in.vrf);
  if (!servers || !vrfSm || in.intf.empty() || sentFrom.isZero()) return false;
  const Pelko::IpAddr gateway =
      sm.intfLookupTbl().holds(vrf, sentFrom, intf) ? sentFrom : Pelko::IpAddr();
  return std::ranges::any_of(
      servers->serverIp().items() | std::views::keys, [&](const VrfIpSrcIntfSrcIp& server) {
        return server.vrf == in.vrf && giaddrFor(sm, server, vrf, gateway, *vrfSm) == sentFrom &&
               vrfSm->routesBy(server.ip, sentFrom, in.intf);
      });
}

std::optional<ReplyDestination> destinationAt(const DhcpRelaySm& sm, const L3::VrfName& vrf,
                                              const Pelko::IntfId& intf) {
  ReplyDestination dest{.vrf = vrf,
                        .intf = intf,
                        .intfConfig = sm.config().intfConfig(intf),
                        .vrfSm = sm.dhcpVrfSm(vrf)};
  REFUSE_IF(!dest.intfConfig, 1,
            " receiving DHCP reply packets for non-configured interface. Dropping it.");
  REFUSE_IF(!dest.vrfSm, 3, " No vrfSm for vrf {}", vrf);
  dest.device = dest.vrfSm->intfStatusManager().device(intf);
  TRACE(5, "  devicename {} intfName {}", dest.device.deviceName, intf);
  REFUSE_IF(!dest.device || dest.device.addr.isZero(), 1,
            "Could not get kernel interface for devicename {}", dest.device.deviceName);
  TRACE(5, " for device {}::{}devifIndex {}", dest.device.deviceName, vrf, dest.device.ifIndex);
  return dest;
}

}  // namespace

std::optional<ReplyDestination> getDestIntfAndVrfForReplyPacket(const DhcpRelaySm& sm,
                                                                const Arrival& in,
                                                                const InfoOpt* info) {
  const bool hasVss = info && !info->vssVrfName.empty();
  const auto named = hasVss ? L3::VrfName::parse(info->vssVrfName) : std::nullopt;
  REFUSE_IF(hasVss && !named, 1, "The VSS suboption holds no VRF name.");
  const L3::VrfName* vrf = hasVss ? &*named : &in.vrf;
  const bool crossVrf = *vrf != in.vrf;

  // Who answered, and to which of our addresses, is read before option 54 and giaddr change.
  const Pelko::IpAddr sentFrom = in.hdr().giaddr;
  const bool namesItself = crossVrf && !sm.config().crossVrfServerIdPreserve();
  const Pelko::IpAddr server = namesItself ? in.options.serverId : in.srcIp;

  const auto gateway = crossVrf ? crossVrfGateway(sm, in, *info) : sameVrfGateway(sm, in, info);
  if (!gateway) return std::nullopt;
  in.hdr().giaddr = *gateway;
  const auto intf = clientIntf(sm, *vrf, *gateway, info);
  if (!intf) return std::nullopt;

  // Otherwise any host on a client port, or of any VRF, could speak into every interface.
  REFUSE_IF(!isFromServerOf(sm, *vrf, *intf, in, sentFrom), 1,
            " {} on {} is no server of {} in vrf {} for a request from {}: no route to one leads "
            "there, or its requests leave from elsewhere. Dropping its reply.",
            in.srcIp, in.intf, *intf, in.vrf, sentFrom);
  if (crossVrf) sm.vssServers().unsupportedIs({in.vrf, server}, info->vssControl);
  return destinationAt(sm, *vrf, *intf);
}

}  // namespace Ip::Helper::DhcpRelay
