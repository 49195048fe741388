#include "DhcpRelay/common/DhcpRelayCommon.h"

#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include "DhcpRelay/common/Family.h"

namespace Ip::Helper::DhcpRelay {

U32 seqno = 999;

namespace {

struct RouteQuery {
  nlmsghdr header;
  rtmsg route;
  rtattr destination;
  std::array<U8, 16> address;
};

constexpr std::size_t kRouteAttributesOffset = offsetof(RouteQuery, destination);
// Room for a multipath route of some hundred next hops.
constexpr std::size_t kReplyBytes = 8192;

template <class T>
T front(Fenna::ByteView bytes) {
  T value{};
  if (bytes.size() >= sizeof value) std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

Fenna::ByteView skip(Fenna::ByteView bytes, std::size_t length) {
  return bytes.subspan(std::min<std::size_t>(NLMSG_ALIGN(length), bytes.size()));
}

int sendQuery(Pelko::NetlinkSocket& socket, const Pelko::IpGenAddr& destIp, U32 sequence,
              U32 flags) {
  const Fenna::ByteView address = destIp.bytes();
  const auto length = U32(offsetof(RouteQuery, address) + address.size());
  RouteQuery query{
      .header = {length, RTM_GETROUTE, NLM_F_REQUEST, sequence},
      .route = {.rtm_family = U8(destIp.isV6() ? AF_INET6 : AF_INET), .rtm_flags = flags},
      .destination = {U16(sizeof(rtattr) + address.size()), RTA_DST}};
  std::copy(address.begin(), address.end(), query.address.begin());
  return socket.send({reinterpret_cast<const U8*>(&query), length});
}

struct Answer {
  bool onlyStale = false;  // The datagram held nothing but replies to earlier queries.
  bool unicast = false;
  unsigned outputInterfaces = 0;
  U32 ifIndex = 0;
  /// Those of the next hops of a multipath route, which has no output interface of its own.
  std::vector<U32> nextHops;
};

Fenna::ByteView skipNextHop(Fenna::ByteView bytes, std::size_t length) {
  return bytes.subspan(std::min<std::size_t>(RTNH_ALIGN(length), bytes.size()));
}

void readNextHops(Fenna::ByteView hops, Answer& answer) {
  for (auto hop = front<rtnexthop>(hops); hop.rtnh_len >= sizeof hop && hop.rtnh_len <= hops.size();
       hop = front<rtnexthop>(hops = skipNextHop(hops, hop.rtnh_len))) {
    answer.nextHops.push_back(U32(hop.rtnh_ifindex));
  }
}

void readAttributes(Fenna::ByteView attributes, Answer& answer) {
  for (auto attr = front<rtattr>(attributes);
       attr.rta_len >= sizeof attr && attr.rta_len <= attributes.size();
       attr = front<rtattr>(attributes = skip(attributes, attr.rta_len))) {
    const auto data = attributes.first(attr.rta_len).subspan(sizeof attr);
    if (attr.rta_type == RTA_MULTIPATH) readNextHops(data, answer);
    if (attr.rta_type != RTA_OIF) continue;
    ++answer.outputInterfaces;
    answer.ifIndex = front<U32>(data);
  }
}

Answer readReply(Fenna::ByteView reply, U32 sequence) {
  Answer answer;
  bool matched = false;
  for (auto header = front<nlmsghdr>(reply);
       header.nlmsg_len >= sizeof header && header.nlmsg_len <= reply.size();
       header = front<nlmsghdr>(reply = skip(reply, header.nlmsg_len))) {
    if (header.nlmsg_seq == sequence) {
      matched = true;
      if (header.nlmsg_type == NLMSG_ERROR) continue;  // It quotes the query, and holds no route.
      answer.unicast = front<rtmsg>(reply.subspan(sizeof header)).rtm_type == RTN_UNICAST;
      readAttributes(skip(reply.first(header.nlmsg_len), kRouteAttributesOffset), answer);
    } else {
      TRACE(2, "got sequence number mismatch, expecting {} saw {}", sequence, header.nlmsg_seq);
      answer.onlyStale = true;
    }
  }
  if (matched) answer.onlyStale = false;
  return answer;
}

std::optional<Answer> ask(Pelko::NetlinkSocket& socket, const Pelko::IpGenAddr& destIp, U32 flags) {
  const U32 sequence = seqno++;
  if (const int error = sendQuery(socket, destIp, sequence, flags)) {
    TRACE(2, "Error in sendmsg for netlink socket {}: {}", socket.descriptor(), strerror(error));
    return std::nullopt;
  }
  Answer answer;
  do {
    std::array<U8, kReplyBytes> reply;
    const auto length = socket.receive(reply);
    if (!length) {
      TRACE(2, "Error in recvmsg for netlink socket {}", socket.descriptor());
      return std::nullopt;
    }
    answer = readReply(std::span(reply).first(*length), sequence);
  } while (answer.onlyStale);
  return answer;
}

/// None, with a trace, unless the kernel names exactly one device.
std::optional<U32> egressIfIndex(const Pelko::IpGenAddr& destIp, Pelko::NetlinkSocket& socket) {
  // For a plain IPv6 query the kernel also chooses a source address, out of those of every device:
  // milliseconds, with thousands of them. The matching route alone will do, if it has one next hop.
  if (destIp.isV6()) {
    const auto route = ask(socket, destIp, RTM_F_FIB_MATCH);
    if (route && route->unicast && route->outputInterfaces == 1) return route->ifIndex;
  }
  const auto answer = ask(socket, destIp, 0);
  if (!answer) return std::nullopt;
  if (answer->outputInterfaces == 1) return answer->ifIndex;
  if (answer->outputInterfaces == 0) {
    TRACE(2, "No egress interfaces found for destIp {}", destIp);
  } else {
    TRACE(2, "Mulitple egress interfaces received for destIp {}", destIp);
  }
  return std::nullopt;
}

Pelko::IntfId intfOfIndex(U32 ifIndex, const Interface::KniIntfStatusManager& intfStatusManager) {
  const auto device = intfStatusManager.kniRoot()->interface(ifIndex);
  if (!device) {
    TRACE(2, " Interface for ifindex {} does not exist.", ifIndex);
    return {};
  }
  return intfStatusManager.deviceToName(device.deviceName);
}

}  // namespace

Pelko::IntfId egressIntf(const Pelko::IpGenAddr& destIp, Pelko::NetlinkSocket& netlinkSocket,
                         const Interface::KniIntfStatusManager& intfStatusManager) {
  if (destIp.empty()) {
    TRACE(2, " no destination Ip ");
    return {};
  }
  const auto ifIndex = egressIfIndex(destIp, netlinkSocket);
  if (!ifIndex) return {};
  return intfOfIndex(*ifIndex, intfStatusManager);
}

std::vector<Pelko::IntfId> egressIntfs(const Pelko::IpGenAddr& destIp,
                                       Pelko::NetlinkSocket& netlinkSocket,
                                       const Interface::KniIntfStatusManager& intfStatusManager) {
  if (destIp.empty()) return {};
  // The route as it stands in the table, rather than the one path that the kernel would choose
  // for a packet of ours.
  auto route = ask(netlinkSocket, destIp, RTM_F_FIB_MATCH);
  if (!route || !route->unicast || (route->outputInterfaces == 0 && route->nextHops.empty())) {
    route = ask(netlinkSocket, destIp, 0);
    if (!route) return {};
  }
  std::vector<U32> ifIndexes = route->nextHops;
  if (route->outputInterfaces == 1) ifIndexes.push_back(route->ifIndex);
  std::vector<Pelko::IntfId> intfs;
  for (const U32 ifIndex : ifIndexes) {
    Pelko::IntfId intf = intfOfIndex(ifIndex, intfStatusManager);
    if (!intf.empty() && std::ranges::find(intfs, intf) == intfs.end()) intfs.push_back(intf);
  }
  if (intfs.empty()) TRACE(2, "No egress interfaces found for destIp {}", destIp);
  return intfs;
}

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

bool isVlanIntfUp(Bridging::VlanId vlan, const Interface::VlanIntfStatusDir& vlanIntfStatusDir) {
  const auto status = vlanIntfStatusDir.intfStatus(vlan.intfId());
  if (!status) return false;
  const bool up = status->operStatus() == Interface::IntfOperStatus::up;
  TRACE(3, "VlanIntf: {} is {} for VlanId: {}", status->intfId(), up ? "UP" : "DOWN", vlan.value());
  return up;
}

}  // namespace Ip::Helper::DhcpRelay
