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
    REFUSE_IF(!DhcpLib::setServerId(in.pkt->data(), in.options.layout, gateway), 1,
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

/// The client's interface, or null: the one that the table of addresses gives, valid until that
/// changes, or else the one that the vendor-specific sub-option names, put into `named`.
const Pelko::IntfId* clientIntf(const DhcpRelaySm& sm, const L3::VrfName& vrf,
                                Pelko::IpAddr gateway, const InfoOpt* info, Pelko::IntfId& named) {
  if (sm.config().vendorSpecificSubOptOn()) {
    if (info && !info->vendorIntfName.empty()) {
      TRACE(5, " Vendor-specific sub option: intfName {}", info->vendorIntfName);
      named = Pelko::IntfId(info->vendorIntfName);
      return &named;
    }
    TRACE(1,
          "Server did not echo back the vendor-specific suboption, vendorSpecificSubOptOn: true");
    REFUSE_IF(info && sm.intfLookupTbl().hasSeveralIntfs(vrf, gateway), 1,
              " Dropping pkt as we have multiple interfaces related to the given vrfIpPair: ip:{} "
              "vrf:{}",
              gateway, vrf);
  }
  const Pelko::IntfId& intf = sm.intfLookupTbl().getIntfName(vrf, gateway);
  REFUSE_IF(intf.empty(), 1,
            " receiving DHCP reply packets for interface without dhcp server. Dropping it.");
  return &intf;
}

/// `in.vrf` is that of the servers, `vrfSm` its machine, `crossVrf` whether the client's is
/// another, and `sentFrom` the giaddr that the reply came back with: the source of the request that
/// it answers. A server of `intf` must route to that source by the reply's interface, and a request
/// from `intf` to that server must have carried it: otherwise an option 82 that the client wrote
/// itself, relayed while ours was off, could lead the reply to another interface than the one whose
/// request it answers. `holdsSentFrom` says whether `intf` has that address.
bool isFromServerOf(const DhcpRelaySm& sm, bool crossVrf, const Pelko::IntfId& intf,
                    const Arrival& in, const DhcpVrfSm* vrfSm, Pelko::IpAddr sentFrom,
                    bool holdsSentFrom) {
  const auto servers = sm.intfServerIpDir().drIntfServerIp(intf);
  if (!servers || !vrfSm || in.intf.empty() || sentFrom.isZero()) return false;
  const Pelko::IpAddr gateway = holdsSentFrom ? sentFrom : Pelko::IpAddr();
  return std::ranges::any_of(
      servers->serverIp().items() | std::views::keys, [&](const VrfIpSrcIntfSrcIp& server) {
        return server.vrf == in.vrf &&
               giaddrFor(sm, server, crossVrf, gateway, *vrfSm) == sentFrom &&
               vrfSm->routesBy(server.ip, sentFrom, in.intf);
      });
}

/// Completes `dest`, whose VRF, interface and machine are known.
bool reachDevice(const DhcpRelaySm& sm, ReplyDestination& dest) {
  dest.intfConfig = sm.config().intfConfig(dest.intf);
  REFUSE_IF(!dest.intfConfig, 1,
            " receiving DHCP reply packets for non-configured interface. Dropping it.");
  REFUSE_IF(!dest.vrfSm, 3, " No vrfSm for vrf {}", dest.vrf);
  // The device of an interface has its name.
  const auto* device = dest.vrfSm->intfStatusManager().deviceOf(dest.intf);
  TRACE(5, "  devicename {} intfName {}", device ? dest.intf : Pelko::IntfId(), dest.intf);
  REFUSE_IF(!device || device->addr.isZero(), 1, "Could not get kernel interface for devicename {}",
            device ? dest.intf : Pelko::IntfId());
  TRACE(5, " for device {}::{}devifIndex {}", dest.intf, dest.vrf, device->ifIndex);
  dest.ifIndex = device->ifIndex;
  dest.mac = device->addr;
  return true;
}

}  // namespace

std::optional<ReplyDestination> getDestIntfAndVrfForReplyPacket(const DhcpRelaySm& sm,
                                                                const Arrival& in,
                                                                const InfoOpt* info) {
  const bool hasVss = info && !info->vssVrfName.empty();
  const auto named = hasVss ? L3::VrfName::parse(info->vssVrfName) : std::nullopt;
  REFUSE_IF(hasVss && !named, 1, "The VSS suboption holds no VRF name.");
  const L3::VrfName& vrf = hasVss ? *named : in.vrf;
  const bool crossVrf = hasVss && vrf != in.vrf;

  // Who answered, and to which of our addresses, is read before option 54 and giaddr change.
  const Pelko::IpAddr sentFrom = in.hdr().giaddr;
  const bool namesItself = crossVrf && !sm.config().crossVrfServerIdPreserve();
  const Pelko::IpAddr server = namesItself ? in.options.serverId : in.srcIp;

  const auto gateway = crossVrf ? crossVrfGateway(sm, in, *info) : sameVrfGateway(sm, in, info);
  if (!gateway) return std::nullopt;
  in.hdr().giaddr = *gateway;
  ReplyDestination dest{.vrf = vrf};
  const Pelko::IntfId* intf = clientIntf(sm, vrf, *gateway, info, dest.intf);
  if (!intf) return std::nullopt;
  // What the table gives for giaddr holds it.
  const bool byTable = intf != &dest.intf;
  const bool holdsSentFrom =
      (byTable && *gateway == sentFrom) || sm.intfLookupTbl().holds(vrf, sentFrom, *intf);
  if (byTable) dest.intf = *intf;

  // Otherwise any host on a client port, or of any VRF, could speak into every interface.
  const DhcpVrfSm* serverVrfSm = sm.dhcpVrfSm(in.vrf);
  REFUSE_IF(!isFromServerOf(sm, crossVrf, dest.intf, in, serverVrfSm, sentFrom, holdsSentFrom), 1,
            " {} on {} is no server of {} in vrf {} for a request from {}: no route to one leads "
            "there, or its requests leave from elsewhere. Dropping its reply.",
            in.srcIp, in.intf, dest.intf, in.vrf, sentFrom);
  if (crossVrf) sm.vssServers().unsupportedIs({in.vrf, server}, info->vssControl);
  dest.vrfSm = crossVrf ? sm.dhcpVrfSm(vrf) : serverVrfSm;
  if (!reachDevice(sm, dest)) return std::nullopt;
  return dest;
}

}  // namespace Ip::Helper::DhcpRelay
