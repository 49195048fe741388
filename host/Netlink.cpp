#include "host/Netlink.h"

#include <sys/socket.h>

#include <cstring>
#include <limits>

#include "platform/net/RouteQuery.h"
#include "platform/runtime/Trace.h"

namespace Host {
namespace {

// Holds the events of some thousand links that change at once.
constexpr int kEventBufferBytes = 8 << 20;
constexpr int kDatagramsPerTurn = 256;

struct Buffer {
  alignas(nlmsghdr) std::array<char, 32768> bytes;  // The most that the kernel sends at once.
};

/// Reads the next datagram that the kernel sent, passing over those of other senders: a process
/// with the right to send to the socket's groups could otherwise tell the mirrors what it likes.
/// The length, or -1 with errno.
int receiveFromKernel(int fd, Buffer& buffer) {
  for (;;) {
    sockaddr_nl sender{};
    socklen_t senderLength = sizeof sender;
    const auto length = int(recvfrom(fd, buffer.bytes.data(), buffer.bytes.size(), 0,
                                     reinterpret_cast<sockaddr*>(&sender), &senderLength));
    if (length < 0 || sender.nl_pid == 0) return length;
    Pelko::foreignRouteMessageSeen();
    TRACE(1, "Passing over a netlink message from port {}, which is not the kernel", sender.nl_pid);
  }
}

void forEachMessage(const Buffer& buffer, int length, const NetlinkSocket::Visitor& visit) {
  Host::forEachMessage({reinterpret_cast<const U8*>(buffer.bytes.data()), std::size_t(length)},
                       visit);
}

Fenna::ByteView payloadOf(const nlmsghdr& message, std::size_t headerBytes) {
  const Fenna::ByteView payload(static_cast<const U8*>(mnl_nlmsg_get_payload(&message)),
                                mnl_nlmsg_get_payload_len(&message));
  return payload.subspan(std::min<std::size_t>(MNL_ALIGN(headerBytes), payload.size()));
}

}  // namespace

// libmnl's test reads a length as signed, so one with the top bit set would pass.
void forEachMessage(Fenna::ByteView datagram, const NetlinkSocket::Visitor& visit) {
  for (std::size_t at = 0; datagram.size() - at >= sizeof(nlmsghdr);) {
    const auto* message = reinterpret_cast<const nlmsghdr*>(datagram.data() + at);
    if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > datagram.size() - at) return;
    visit(*message);
    at += std::min<std::size_t>(NLMSG_ALIGN(message->nlmsg_len), datagram.size() - at);
  }
}

Attributes::Attributes(const nlmsghdr& message, std::size_t headerBytes)
    : Attributes(payloadOf(message, headerBytes)) {}

Attributes::Attributes(Fenna::ByteView payload) {
  const auto keep = [](const nlattr* attribute, void* self) {
    auto& byType = static_cast<Attributes*>(self)->byType_;
    if (const U16 type = mnl_attr_get_type(attribute); type < byType.size())
      byType[type] = attribute;
    return MNL_CB_OK;
  };
  if (!payload.empty()) mnl_attr_parse_payload(payload.data(), payload.size(), keep, this);
}

Fenna::ByteView Attributes::bytes(U16 type) const {
  if (!has(type)) return {};
  return {static_cast<const U8*>(mnl_attr_get_payload(byType_[type])),
          mnl_attr_get_payload_len(byType_[type])};
}

U32 Attributes::u32(U16 type) const {
  return bytes(type).size() >= sizeof(U32) ? mnl_attr_get_u32(byType_[type]) : 0;
}

std::string Attributes::text(U16 type) const {
  const std::string_view terminated = Fenna::textOf(bytes(type));
  return std::string(terminated.substr(0, terminated.find('\0')));
}

NetlinkSocket::NetlinkSocket(const Pelko::NamespaceName& netNs, U32 groups)
    : netNs_(netNs),
      groups_(groups),
      fd_(Pelko::openSocket(netNs, AF_NETLINK, SOCK_RAW, NETLINK_ROUTE)) {
  Pelko::setSocketBuffers(fd_, kEventBufferBytes);
  const sockaddr_nl address{.nl_family = AF_NETLINK, .nl_groups = groups};
  if (::bind(fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    throw Vek::Errno("cannot follow namespace " + netNs.stringValue());
  }
  // Connected to the kernel, the socket takes no unicast from another process.
  const sockaddr_nl kernel{.nl_family = AF_NETLINK};
  if (::connect(fd(), reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    throw Vek::Errno("cannot follow namespace " + netNs.stringValue());
  }
}

// After an overrun, reading on until the socket is empty would never end while something (a bridge
// learning forged addresses, say) makes events as fast as they are read.
bool NetlinkSocket::readEvents(const Visitor& visit) { return read(visit, kDatagramsPerTurn); }

bool NetlinkSocket::readAnswers(const Visitor& visit) {
  return read(visit, std::numeric_limits<int>::max());
}

bool NetlinkSocket::read(const Visitor& visit, int mostDatagrams) {
  Buffer buffer;
  for (int count = 0; count < mostDatagrams; ++count) {
    const int length = receiveFromKernel(fd(), buffer);
    if (length < 0) return errno != ENOBUFS;
    forEachMessage(buffer, length, visit);
  }
  return true;
}

// The old socket, and all that waits on it, goes only once the new one listens.
void NetlinkSocket::renew() {
  NetlinkSocket fresh(netNs_, groups_);
  std::swap(fd_, fresh.fd_);
}

void NetlinkSocket::ask(nlmsghdr& request, const Visitor& visit) {
  request.nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
  if (send(fd(), &request, request.nlmsg_len, 0) < 0) throw Vek::Errno("cannot ask the kernel");
  Buffer buffer;
  for (bool done = false; !done;) {
    const int length = receiveFromKernel(fd(), buffer);
    if (length < 0) throw Vek::Errno("cannot read the kernel's answer");
    forEachMessage(buffer, length, [&](const nlmsghdr& message) {
      done = done || message.nlmsg_type == NLMSG_ERROR;
      if (message.nlmsg_type != NLMSG_ERROR) return visit(message);
      if (const int error = -headerOf<int>(message)) throw Vek::Errno("the kernel refused", error);
    });
  }
}

// The kernel makes each part of a dump inside recv, so the socket need not block.
void NetlinkSocket::startDump(U16 type, U8 family, U32 master) {
  alignas(nlmsghdr) std::array<char, 64> bytes{};
  nlmsghdr* request = mnl_nlmsg_put_header(bytes.data());
  request->nlmsg_type = type;
  request->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  // Every family's header starts with the family, and that of links is the longest. The kernel
  // reads a forwarding table's filter from this form too.
  static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(request, sizeof(ifinfomsg)))->ifi_family =
      family;
  if (master != 0) mnl_attr_put_u32(request, IFLA_MASTER, master);
  if (send(fd(), request, request->nlmsg_len, 0) < 0) throw Vek::Errno("cannot ask the kernel");
  dumpConsistent_ = true;
}

bool NetlinkSocket::readDumpPart(const Visitor& visit) {
  Buffer buffer;
  const int length = receiveFromKernel(fd(), buffer);
  if (length < 0) throw Vek::Errno("cannot read the kernel's state");
  bool done = false;
  forEachMessage(buffer, length, [&](const nlmsghdr& message) {
    if (message.nlmsg_flags & NLM_F_DUMP_INTR) dumpConsistent_ = false;
    done = done || message.nlmsg_type == NLMSG_DONE || message.nlmsg_type == NLMSG_ERROR;
    if (!done) return visit(message);
    if (const int error = -headerOf<int>(message)) {
      throw Vek::Errno("cannot read the kernel's state", error);
    }
  });
  return !done;
}

bool NetlinkSocket::dump(U16 type, U8 family, const Visitor& visit) {
  startDump(type, family);
  while (readDumpPart(visit)) {
  }
  return dumpConsistent();
}

}  // namespace Host
