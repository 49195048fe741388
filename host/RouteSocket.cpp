#include "host/RouteSocket.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <sys/socket.h>

#include "platform/net/RouteQuery.h"
#include "platform/runtime/Trace.h"
#include "platform/types/Routing.h"

namespace Host {
namespace {

// The header, the prefix, the gateway, the metric and the device come to 84 bytes.
constexpr std::size_t kMaxRequestBytes = 96;

U16 typeOf(const RouteRequest& request) {
  return request.action == RouteRequest::Action::remove ? RTM_DELROUTE : RTM_NEWROUTE;
}

/// Returns the message's length.
std::size_t writeRequest(U8* buffer, const RouteRequest& request, U32 sequence) {
  const bool isRemoval = request.action == RouteRequest::Action::remove;
  const KernelRoute& route = request.route;
  nlmsghdr* message = mnl_nlmsg_put_header(buffer);
  message->nlmsg_type = typeOf(request);
  message->nlmsg_seq = sequence;
  message->nlmsg_flags = NLM_F_REQUEST;
  *static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(rtmsg))) = {
      .rtm_family = AF_INET6,
      .rtm_dst_len = route.prefix.len,
      .rtm_table = RT_TABLE_MAIN,
      .rtm_protocol = Routing::kDhcpRoutingProto,
      .rtm_type = RTN_UNICAST,
  };
  mnl_attr_put(message, RTA_DST, Pelko::Ip6Addr::kBytes, route.prefix.address.bytes.data());
  mnl_attr_put_u32(message, RTA_PRIORITY, Routing::kDhcpPreference);
  if (!isRemoval) {
    const bool isNew = request.action == RouteRequest::Action::create;
    message->nlmsg_flags |= NLM_F_CREATE | (isNew ? NLM_F_EXCL : NLM_F_REPLACE);
    mnl_attr_put(message, RTA_GATEWAY, Pelko::Ip6Addr::kBytes, route.gateway.bytes.data());
    mnl_attr_put_u32(message, RTA_OIF, route.ifIndex);
  }
  return message->nlmsg_len;
}

/// Spares `events` the echo of every request, and the routes of other protocols.
void filterEvents(const NetlinkSocket& events, const NetlinkSocket& requests) {
  sockaddr_nl own{};
  socklen_t length = sizeof own;
  getsockname(requests.fd(), reinterpret_cast<sockaddr*>(&own), &length);

  // The filter reads in network order what netlink writes in the host's.
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, offsetof(nlmsghdr, nlmsg_type)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(RTM_NEWROUTE), 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htons(RTM_DELROUTE), 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(nlmsghdr, nlmsg_pid)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, htonl(own.nl_pid), 3, 0),
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, sizeof(nlmsghdr) + offsetof(rtmsg, rtm_protocol)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, Routing::kDhcpRoutingProto, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, ~0U),
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  const sock_fprog filter{std::size(program), program};
  if (setsockopt(events.fd(), SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) < 0) {
    throw Vek::Errno("cannot filter route events");
  }
}

}  // namespace

std::optional<KernelRoute> ownRoute(const nlmsghdr& message) {
  if (!holdsHeader<rtmsg>(message)) return std::nullopt;
  const auto& header = headerOf<rtmsg>(message);
  if (header.rtm_family != AF_INET6 || header.rtm_protocol != Routing::kDhcpRoutingProto ||
      header.rtm_table != RT_TABLE_MAIN || header.rtm_src_len != 0 ||
      (header.rtm_flags & RTM_F_CLONED)) {
    return std::nullopt;
  }
  const Attributes attributes(message, sizeof header);
  if (attributes.u32(RTA_PRIORITY) != Routing::kDhcpPreference) return std::nullopt;
  return KernelRoute{
      .prefix = {Pelko::Ip6Addr::from(attributes.bytes(RTA_DST)), header.rtm_dst_len},
      .gateway = Pelko::Ip6Addr::from(attributes.bytes(RTA_GATEWAY)),
      .ifIndex = attributes.u32(RTA_OIF),
  };
}

RouteSocket::RouteSocket(const Pelko::NamespaceName& netNs)
    : requests_(netNs), events_(netNs, RTMGRP_LINK | RTMGRP_IPV6_IFADDR | RTMGRP_IPV6_ROUTE) {
  filterEvents(events_, requests_);
}

bool RouteSocket::readEvents(const Listener& listener) {
  const bool complete = events_.readEvents([&](const nlmsghdr& message) {
    const bool removed = message.nlmsg_type == RTM_DELROUTE;
    if (!removed && message.nlmsg_type != RTM_NEWROUTE) return listener.linksChanged();
    const auto route = ownRoute(message);
    if (!route) return;
    removed ? listener.routeLost(route->prefix) : listener.routeChanged(*route);
  });
  if (complete) return true;
  events_.renew();
  filterEvents(events_, requests_);
  return false;
}

bool RouteSocket::dump(const std::function<void(const KernelRoute&)>& visit) {
  return requests_.dump(RTM_GETROUTE, AF_INET6, [&](const nlmsghdr& message) {
    if (const auto route = ownRoute(message)) visit(*route);
  });
}

// The kernel works inside the system call, and answers only the requests that fail. The socket
// listens to no group and is connected to the kernel, so only the kernel's answers wait on it; an
// answer counts only for the request whose number and kind it quotes, and the numbers of a batch
// start where no other process can foresee, so that an answer left from an earlier batch, or one
// that another sender managed to queue, tells no request that it failed or succeeded.
void RouteSocket::send(std::span<RouteRequest> requests) {
  if (requests.empty()) return;
  Fenna::Bytes batch(requests.size() * kMaxRequestBytes);
  const U32 first = Pelko::unforeseeableSequence();
  std::size_t length = 0;
  for (U32 index = 0; index < requests.size(); ++index) {
    length += writeRequest(&batch[length], requests[index], first + index);
  }
  if (::send(requests_.fd(), batch.data(), length, 0) < 0) throw Vek::Errno("cannot change routes");
  const bool complete = requests_.readAnswers([&](const nlmsghdr& answer) {
    const U32 index = answer.nlmsg_seq - first;
    if (answer.nlmsg_type == NLMSG_ERROR && holdsHeader<nlmsgerr>(answer) &&
        index < requests.size()) {
      const nlmsgerr& error = headerOf<nlmsgerr>(answer);
      const auto number = Pelko::errorNumber(error.error);
      if (number && error.msg.nlmsg_seq == answer.nlmsg_seq &&
          error.msg.nlmsg_type == typeOf(requests[index])) {
        requests[index].error = *number;
        return;
      }
    }
    Pelko::foreignRouteMessageSeen();
    TRACE(1, "Passing over a route message of type {} and number {}, which answers no request",
          answer.nlmsg_type, answer.nlmsg_seq);
  });
  if (!complete) throw Vek::Errno("cannot change routes", ENOBUFS);
}

}  // namespace Host
