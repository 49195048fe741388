// The road of a DHCPv4 packet through the relay (RFC 1542, RFC 2131). Its steps keep no state.
//
//   Intake.cpp ─┬─> Request.cpp ──> RelayRequest.cpp, once a server
//               └─> Reply.cpp, which asks ReplyDestination.cpp
//
// A step that refuses a packet traces why and returns false or nothing; its caller counts the drop.
#pragma once

#include "DhcpRelay/common/Counters.h"
#include "DhcpRelay/common/Refuse.h"
#include "DhcpRelay/v4/DhcpRelaySm.h"
#include "platform/dhcp/InfoOpt.h"

namespace Ip::Helper::DhcpRelay {

using DhcpLib::BootpOption;

/// A BOOTP message as it arrived.
struct Arrival {
  Fenna::Ptr<Pelko::Pkt> pkt;
  Pelko::IpAddr srcIp;
  Pelko::IpAddr destIp;
  /// Empty for a reply on a device that is no interface.
  Pelko::IntfId intf;
  L3::VrfName vrf;
  /// The tunnel endpoint behind which the client is, if any.
  Pelko::IpGenAddr srcVtepIp;
  /// Read once, on arrival, for every check and trace of the packet.
  DhcpLib::OptionsRead options;

  /// Once the intake has checked the length.
  DhcpLib::DhcpHdr& hdr() const { return *pkt->at<DhcpLib::DhcpHdr>(); }
};

/// An empty message is counted as a request.
inline BootpOption opOf(const Pelko::Pkt& pkt) {
  return pkt.bytes() > 0 ? BootpOption(pkt.data().front()) : BootpOption::bootRequest;
}

void doProcessPacket(const DhcpRelaySm& sm, const Arrival& arrival);
void doProcessPacketFromQueue(const DhcpRelaySm& sm, const DhcpPacketInfo& info);

/// A client's request, with what all its servers get alike.
struct ClientRequest {
  const Arrival& arrival;
  const IpIntfStatus& ipIntfStatus;
  /// False for plain BOOTP, whose options are left alone.
  bool dhcp;
  /// Our address in the subnet from which the client is to be served.
  Pelko::IpAddrWithMask gateway;
  /// The ids of option 82, which every server gets alike. The remote id is the configured one,
  /// or by default the bridge's MAC address.
  Fenna::String circuitId;
  Fenna::String configuredRemoteId;
  std::optional<Pelko::EthAddr::Text> bridgeMac;

  std::string_view remoteId() const {
    return bridgeMac ? bridgeMac->view() : std::string_view(configuredRemoteId);
  }
};

void handleRequest(const DhcpRelaySm& sm, const Arrival& arrival);

/// What a send to a server rewrites: a copy of the arrival's packet, or, for the request's last
/// send, after which nothing reads it, the arrival's own.
enum class Packet { copy, own };
/// Sends the request on `serverVrf`, which is the target's, and counts it as forwarded. `crossVrf`
/// says whether that is another VRF than the client's.
bool relayRequest(const DhcpRelaySm& sm, const ClientRequest& request,
                  const VrfIpSrcIntfSrcIp& target, const DhcpVrfSm& serverVrf, bool crossVrf,
                  Packet packet);

/// The giaddr of a request to `target` from an interface whose address is `gateway`, in another VRF
/// than the target's when `crossVrf`: the source interface's address, the source address, that
/// gateway, or across VRFs our address towards the server. None when there is none to give.
std::optional<Pelko::IpAddr> giaddrFor(const DhcpRelaySm& sm, const VrfIpSrcIntfSrcIp& target,
                                       bool crossVrf, Pelko::IpAddr gateway,
                                       const DhcpVrfSm& serverVrf);

/// The circuit id as it stands in the interface's requests, and so in their replies: the configured
/// text, or the bytes that it spells in hexadecimal, which go into `spelt`. None when the text does
/// not spell one.
std::optional<std::string_view> circuitIdOf(const ShadowConfig& config,
                                            const IntfConfig& intfConfig, Fenna::String& spelt);

struct ReplyDestination {
  L3::VrfName vrf;
  Pelko::IntfId intf;
  Fenna::Ptr<const IntfConfig> intfConfig;
  const DhcpVrfSm* vrfSm = nullptr;
  /// The client's device, which has the interface's name.
  U32 ifIndex = 0;
  Pelko::EthAddr mac;
};

bool handleReply(const DhcpRelaySm& sm, const Arrival& arrival);
/// `info` is null for plain BOOTP. Rewrites giaddr and option 54 to what the client must see.
std::optional<ReplyDestination> getDestIntfAndVrfForReplyPacket(const DhcpRelaySm& sm,
                                                                const Arrival& arrival,
                                                                const DhcpLib::InfoOpt* info);

}  // namespace Ip::Helper::DhcpRelay
