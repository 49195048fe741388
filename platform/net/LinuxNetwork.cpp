// The kernel's side of Network.h: UDP sockets, packet sockets and route sockets.
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <list>
#include <random>

#include "platform/net/Headers.h"
#include "platform/net/NetNs.h"
#include "platform/net/Network.h"
#include "platform/net/RouteQuery.h"
#include "platform/runtime/ActivityManager.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/Trace.h"

namespace Pelko {
namespace {

// Holds the burst of a whole network that comes up at once. On the sending side it keeps datagrams
// that wait for a dead server's ARP reply from crowding out those for the others.
constexpr int kSocketBufferBytes = 4 << 20;
// Packets taken from one socket in one turn.
constexpr unsigned kBatch = 16;
// Packets that one socket holds in a batch before it sends them all. A request goes to every
// server, and a held packet costs a copy.
constexpr std::size_t kMostHeld = 64;
// The largest IP packet behind an Ethernet header and two tags.
constexpr std::size_t kMaxPacketBytes = 0xffff + sizeof(Ip6Hdr) + 22;
// One socket's memberships are limited by optmem_max, to as few as 360 on older kernels.
constexpr unsigned kGroupsPerSocket = 256;
// RFC 8415, section 19.
constexpr int kMulticastHopLimit = 8;
// RFC 8200, section 5: no IPv6 link has a smaller MTU, so a packet of this size is never asked
// about.
constexpr std::size_t kMinIp6Mtu = 1280;
// RFC 8200, section 4.
constexpr U8 kIp6HopByHop = 0;
constexpr U8 kIp6Routing = 43;
constexpr U8 kIp6Fragment = 44;

static_assert(sizeof(SockFilter) == sizeof(sock_filter));

union SocketAddress {
  sockaddr any;
  sockaddr_in v4;
  sockaddr_in6 v6;
  sockaddr_ll link;
};

struct ControlData {
  alignas(cmsghdr) std::array<U8, 64> bytes;
};

template <class T>
std::optional<T> readControl(msghdr& message, int level, int type) {
  for (cmsghdr* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item)) {
    if (item->cmsg_level != level || item->cmsg_type != type) continue;
    T value;
    std::memcpy(&value, CMSG_DATA(item), sizeof value);
    return value;
  }
  return std::nullopt;
}

template <class T>
void writeControl(msghdr& message, int level, int type, const T& value) {
  message.msg_controllen = CMSG_SPACE(sizeof value);
  auto* item = static_cast<cmsghdr*>(message.msg_control);
  item->cmsg_len = CMSG_LEN(sizeof value);
  item->cmsg_level = level;
  item->cmsg_type = type;
  std::memcpy(CMSG_DATA(item), &value, sizeof value);
}

template <class To, class From>
To bitCast(const From& from) {
  static_assert(sizeof(To) == sizeof(From));
  To to;
  std::memcpy(static_cast<void*>(&to), &from, sizeof to);
  return to;
}

int errorOf(ssize_t result) { return result < 0 ? errno : 0; }

std::function<void()> beforeSend;
unsigned openBatches = 0;

/// What one socket has been given to send while a batch is open: copies, since a sender may
/// rewrite its buffer for the next copy at once.
class Outbox {
 public:
  bool empty() const { return held_.empty(); }
  bool full() const { return held_.size() == kMostHeld; }
  /// On the list of those that wait for the end of the batch.
  bool listed = false;

  void hold(const msghdr& message, SendReport* report, const UdpEnvelope& envelope) {
    Held& held = held_.emplace_back(Held{.offset = bytes_.size(),
                                         .length = message.msg_iov[0].iov_len,
                                         .nameLength = message.msg_namelen,
                                         .controlLength = message.msg_controllen,
                                         .report = report,
                                         .envelope = envelope});
    std::memcpy(&held.to, message.msg_name, message.msg_namelen);
    if (message.msg_controllen > 0) {
      std::memcpy(&held.control, message.msg_control, message.msg_controllen);
    }
    const auto* payload = static_cast<const U8*>(message.msg_iov[0].iov_base);
    bytes_.insert(bytes_.end(), payload, payload + held.length);
  }

  void forget(const SendReport* report) {
    for (Held& held : held_) {
      if (held.report == report) held.report = nullptr;
    }
  }

  /// Sends everything, in order. A packet that the kernel refuses is reported and skipped.
  void send(int fd) {
    if (held_.empty()) return;
    prepareToSend();
    // Kept between sends, as the held packets and their bytes are, so that a send allocates
    // nothing.
    std::vector<iovec>& vectors = vectors_;
    std::vector<mmsghdr>& messages = messages_;
    vectors.resize(held_.size());
    messages.assign(held_.size(), mmsghdr{});
    for (std::size_t i = 0; i < held_.size(); ++i) {
      Held& held = held_[i];
      vectors[i] = {bytes_.data() + held.offset, held.length};
      messages[i].msg_hdr = {.msg_name = &held.to,
                             .msg_namelen = held.nameLength,
                             .msg_iov = &vectors[i],
                             .msg_iovlen = 1,
                             .msg_control = held.controlLength > 0 ? &held.control : nullptr,
                             .msg_controllen = held.controlLength};
    }
    // A report may log, but sends nothing, so nothing is added while this runs.
    for (std::size_t next = 0; next < messages.size();) {
      const int sent = sendmmsg(fd, &messages[next], unsigned(messages.size() - next), 0);
      if (sent > 0) {
        next += unsigned(sent);
        continue;
      }
      const int error = errno;
      if (SendReport* report = held_[next].report) {
        report->heldSendFailed(error, held_[next].envelope, held_[next].length);
      } else {
        Vek::logWarning("cannot send a packet whose module is gone: {}", std::strerror(error));
      }
      ++next;
    }
    held_.clear();
    bytes_.clear();
  }

 private:
  struct Held {
    std::size_t offset;
    std::size_t length;
    socklen_t nameLength;
    std::size_t controlLength;
    SendReport* report;
    UdpEnvelope envelope;
    SocketAddress to;
    ControlData control;
  };

  std::vector<Held> held_;
  std::vector<U8> bytes_;
  std::vector<iovec> vectors_;
  std::vector<mmsghdr> messages_;
};

/// A socket that holds something, kept alive until it has left.
struct Waiting {
  Fenna::Ptr<Vek::Reactor> socket;
  int fd;
  Outbox* outbox;
};
std::vector<Waiting> waiting;

std::vector<Waiting> spareWaiting;  // The room of the last list sent, for the next batch.

void sendWaiting() {
  std::vector<Waiting> sending = std::exchange(spareWaiting, {});
  sending.swap(waiting);
  for (const Waiting& each : sending) {
    each.outbox->listed = false;
    each.outbox->send(each.fd);
  }
  sending.clear();
  spareWaiting = std::move(sending);
}

void readRouteNoticesBeforePackets();

/// Receives in batches, and delivers one packet at a time for as long as the socket is wanted.
template <class Interface>
class BatchingSocket : public Interface {
 protected:
  BatchingSocket(Vek::Fd fd, Receiver receiver)
      : fd_(std::move(fd)), receiver_(std::move(receiver)) {
    setSocketBuffers(fd_, kSocketBufferBytes);
  }

  void bindAndListen(const SocketAddress& address, const std::string& attempt) {
    if (::bind(fd_.get(), &address.any, sizeof address) < 0) throw Vek::Errno(attempt);
    watch_.start(fd_.get());
  }

  void require(int level, int option, int value) {
    if (const int error = setSocketOption(fd_, level, option, value)) {
      throw Vek::Errno(fmt::format("cannot set socket option {}/{}", level, option), error);
    }
  }

  /// Fills in what the kernel says about the packet; false to discard it.
  virtual bool describe(Received& received, const SocketAddress& from, msghdr& message) = 0;

  /// Sends at once, or holds the message for the end of the batch.
  int transmit(const msghdr& message, SendReport* report, const UdpEnvelope& envelope = {}) {
    if (openBatches == 0 || !report) {
      sendHeld();  // Those before it leave first.
      prepareToSend();
      return errorOf(sendmsg(fd_.get(), &message, 0));
    }
    if (!std::exchange(outbox_.listed, true)) waiting.push_back({this, fd_.get(), &outbox_});
    outbox_.hold(message, report, envelope);
    if (outbox_.full()) outbox_.send(fd_.get());
    return 0;
  }

  /// Sends what is held, before a change of the socket's settings, which must not reach it.
  void sendHeld() {
    if (!outbox_.empty()) outbox_.send(fd_.get());
  }

  Vek::Fd fd_;

 private:
  void handleReadable() {
    // Shared by all sockets, as are the headers that point into them: only the lengths that the
    // kernel writes are set again. Only the pages that packets touch take memory.
    static std::array<std::array<U8, kMaxPacketBytes>, kBatch> buffers;
    static std::array<SocketAddress, kBatch> senders;
    static std::array<ControlData, kBatch> control;
    static std::array<iovec, kBatch> vectors;
    static std::array<mmsghdr, kBatch> messages = [] {
      std::array<mmsghdr, kBatch> made{};
      for (unsigned i = 0; i < kBatch; ++i) {
        vectors[i] = {buffers[i].data(), buffers[i].size()};
        made[i].msg_hdr = {.msg_name = &senders[i],
                           .msg_iov = &vectors[i],
                           .msg_iovlen = 1,
                           .msg_control = &control[i]};
      }
      return made;
    }();
    // The kernel writes the lengths of the messages that it fills in, and of no others.
    static unsigned filled = kBatch;
    for (mmsghdr& each : std::span(messages).first(filled)) {
      each.msg_hdr.msg_namelen = sizeof(SocketAddress);
      each.msg_hdr.msg_controllen = sizeof(ControlData);
    }
    const int count = recvmmsg(fd_.get(), messages.data(), kBatch, 0, nullptr);
    filled = count > 0 ? unsigned(count) : 0;
    // The first packet was there when the turn began, and the notices before it were read first in
    // the turn; those behind it may have come later, and so may their notices.
    if (count > 1) readRouteNoticesBeforePackets();
    // What a packet that came alone sends leaves at once, without the copy that holding costs.
    std::optional<SendBatch> batch;
    if (count > 1) batch.emplace();
    for (int i = 0; i < count && this->hasNotificationActive(); ++i) {
      msghdr& message = messages[i].msg_hdr;
      if (!receiver_ || (message.msg_flags & MSG_TRUNC)) continue;
      Received received{.pkt = Fenna::make<Pkt>(std::span(buffers[i]).first(messages[i].msg_len))};
      if (describe(received, senders[i], message)) receiver_(std::move(received));
    }
  }

  Receiver receiver_;
  Outbox outbox_;
  Vek::FdWatch watch_{*this, [this] { handleReadable(); }};
};

/// Multicast memberships, spread over sockets that exist for nothing else. Linux hands a group's
/// datagrams to every socket bound to their port, whichever socket joined.
class Memberships {
 public:
  explicit Memberships(NamespaceName netNs) : netNs_(std::move(netNs)) {}

  int join(const Ip6Addr& group, U32 ifIndex) {
    if (holderOf_.contains({group, ifIndex})) return EADDRINUSE;
    auto holder = std::find_if(holders_.begin(), holders_.end(),
                               [](const Holder& each) { return each.groups < kGroupsPerSocket; });
    try {
      if (holder == holders_.end()) {
        holder = holders_.insert(holder, {openSocket(netNs_, AF_INET6, SOCK_DGRAM, 0)});
      }
    } catch (const Vek::Errno& error) {
      return error.code().value();
    }
    if (const int error = change(*holder, IPV6_JOIN_GROUP, group, ifIndex)) return error;
    ++holder->groups;
    holderOf_[{group, ifIndex}] = &*holder;
    return 0;
  }

  int leave(const Ip6Addr& group, U32 ifIndex) {
    const auto entry = holderOf_.extract({group, ifIndex});
    if (!entry) return EADDRNOTAVAIL;
    --entry.mapped()->groups;
    return change(*entry.mapped(), IPV6_LEAVE_GROUP, group, ifIndex);
  }

 private:
  struct Holder {
    Vek::Fd fd;
    unsigned groups = 0;
  };

  static int change(const Holder& holder, int option, const Ip6Addr& group, U32 ifIndex) {
    const ipv6_mreq request{bitCast<in6_addr>(group), ifIndex};
    return errorOf(setsockopt(holder.fd.get(), IPPROTO_IPV6, option, &request, sizeof request));
  }

  NamespaceName netNs_;
  std::list<Holder> holders_;
  std::map<std::pair<Ip6Addr, U32>, Holder*> holderOf_;
};

class LinuxUdpSocket final : public BatchingSocket<UdpSocket> {
 public:
  LinuxUdpSocket(const UdpBinding& binding, Receiver receiver)
      : BatchingSocket(
            openSocket(binding.netNs, binding.family == AddressFamily::ipv6 ? AF_INET6 : AF_INET,
                       SOCK_DGRAM, 0),
            std::move(receiver)),
        v6_(binding.family == AddressFamily::ipv6),
        memberships_(binding.netNs) {
    // The port is shared with a DHCP server on the same machine.
    if (binding.rxPort != 0) require(SOL_SOCKET, SO_REUSEADDR, 1);
    if (v6_) {
      require(IPPROTO_IPV6, IPV6_V6ONLY, 1);
      require(IPPROTO_IPV6, IPV6_RECVPKTINFO, 1);
      require(IPPROTO_IPV6, IPV6_FREEBIND, 1);
      require(IPPROTO_IPV6, IPV6_MULTICAST_HOPS, kMulticastHopLimit);
      require(IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 0);
    } else {
      require(SOL_SOCKET, SO_BROADCAST, 1);
      require(IPPROTO_IP, IP_PKTINFO, 1);
      require(IPPROTO_IP, IP_TRANSPARENT, 1);  // Allows a source address that is not local.
      if (binding.fragmentable) require(IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_DONT);
    }
    bindAndListen(
        addressOf({}, binding.rxPort),
        fmt::format("cannot bind UDP port {} in namespace {}", binding.rxPort, binding.netNs));
    SocketAddress bound{};
    socklen_t length = sizeof bound;
    if (getsockname(fd_.get(), &bound.any, &length) == 0) {
      localPort_ = ntohs(v6_ ? bound.v6.sin6_port : bound.v4.sin_port);
    }
  }

  Port localPort() const override { return localPort_; }

  int send(Fenna::ByteView payload, const UdpEnvelope& envelope, SendReport* report) override {
    SocketAddress to = addressOf(envelope.dst, envelope.port);
    ControlData control{};
    iovec vector{const_cast<U8*>(payload.data()), payload.size()};
    msghdr message{.msg_name = &to,
                   .msg_namelen = sizeof to,
                   .msg_iov = &vector,
                   .msg_iovlen = 1,
                   .msg_control = &control};
    if (v6_) {
      const in6_pktinfo info{bitCast<in6_addr>(envelope.src.v6Addr()), envelope.ifIndex};
      writeControl(message, IPPROTO_IPV6, IPV6_PKTINFO, info);
    } else {
      const in_pktinfo info{int(envelope.ifIndex), bitCast<in_addr>(envelope.src.v4Addr())};
      writeControl(message, IPPROTO_IP, IP_PKTINFO, info);
    }
    return transmit(message, report, envelope);
  }

  int tosIs(U8 tos) override { return setIpOption(IP_TOS, IPV6_TCLASS, tos); }
  int ttlIs(U8 ttl) override { return setIpOption(IP_TTL, IPV6_UNICAST_HOPS, ttl); }

  int membershipIs(const Ip6Addr& group, U32 ifIndex, bool member) override {
    if (ifIndex == 0) return ENODEV;  // The kernel would pick a device.
    return member ? memberships_.join(group, ifIndex) : memberships_.leave(group, ifIndex);
  }

 private:
  int setIpOption(int v4Option, int v6Option, int value) {
    sendHeld();
    return setSocketOption(fd_, v6_ ? IPPROTO_IPV6 : IPPROTO_IP, v6_ ? v6Option : v4Option, value);
  }

  SocketAddress addressOf(const IpGenAddr& address, Port port) const {
    SocketAddress result{.v6 = {}};
    if (v6_) {
      result.v6 = {AF_INET6, htons(port), 0, bitCast<in6_addr>(address.v6Addr())};
    } else {
      result.v4 = {AF_INET, htons(port), bitCast<in_addr>(address.v4Addr())};
    }
    return result;
  }

  bool describe(Received& received, const SocketAddress& from, msghdr& message) override {
    if (v6_) {
      if (const auto v6 = readControl<in6_pktinfo>(message, IPPROTO_IPV6, IPV6_PKTINFO)) {
        received.ifIndex = v6->ipi6_ifindex;
        received.src = bitCast<Ip6Addr>(from.v6.sin6_addr);
        received.dst = bitCast<Ip6Addr>(v6->ipi6_addr);
      }
    } else if (const auto v4 = readControl<in_pktinfo>(message, IPPROTO_IP, IP_PKTINFO)) {
      received.ifIndex = v4->ipi_ifindex;
      received.src = bitCast<IpAddr>(from.v4.sin_addr);
      received.dst = bitCast<IpAddr>(v4->ipi_addr);
    }
    return received.ifIndex != 0;
  }

  bool v6_;
  Memberships memberships_;
  Port localPort_ = 0;
};

/// A sender on this machine, or behind a veth, leaves the UDP checksum for hardware to finish: the
/// field holds the pseudo-header's sum only.
void completeUdpChecksum(Pkt& frame) {
  const U16 ethType = frame.at<EthHdr>()->ethType;
  std::size_t offset = sizeof(EthHdr);
  if (const auto* ip = frame.at<IpHdr>(offset); ip && ethType == kEthTypeIp) {
    if (ip->protocol != kIpProtoUdp) return;
    offset += ip->headerBytes();
  } else if (const auto* ip6 = frame.at<Ip6Hdr>(offset); ip6 && ethType == kEthTypeIp6) {
    if (ip6->nextHeader != kIpProtoUdp) return;
    offset += sizeof(Ip6Hdr);
  } else {
    return;
  }
  auto* udp = frame.at<UdpHdr>(offset);
  if (!udp || udp->checksum == 0 || udp->len > frame.bytes() - offset) return;
  const U16 checksum = internetChecksum(frame.data().subspan(offset, udp->len));
  udp->checksum = checksum == 0 ? U16{0xffff} : checksum;
}

class LinuxFrameSocket final : public BatchingSocket<FrameSocket> {
 public:
  // Protocol 0 receives nothing until the bind, so no frame slips in ahead of the filter.
  LinuxFrameSocket(const CaptureBinding& binding, const Receiver& receiver)
      : BatchingSocket(openSocket(binding.netNs, AF_PACKET, SOCK_RAW, 0), receiver) {
    if (!receiver) return;
    const std::string attempt = "cannot capture in namespace " + binding.netNs.stringValue();
    require(SOL_PACKET, PACKET_AUXDATA, 1);
    require(SOL_PACKET, PACKET_IGNORE_OUTGOING, 1);
    auto* instructions = const_cast<SockFilter*>(binding.filter.data());
    const sock_fprog program{U16(binding.filter.size()),
                             reinterpret_cast<sock_filter*>(instructions)};
    if (program.len > 0 &&
        setsockopt(fd_.get(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) < 0) {
      throw Vek::Errno(attempt);
    }
    bindAndListen({.link = {AF_PACKET, htons(ETH_P_ALL), int(binding.ifIndex)}}, attempt);
  }

  int send(Fenna::ByteView frame, U32 ifIndex, U32 tag, SendReport* report) override {
    const auto* eth = viewAt<EthHdr>(frame);
    if (!eth) return EINVAL;
    const std::size_t ipOffset = networkOffset(frame);
    if (ipOffset != 0 && frame.size() - ipOffset > kMinIp6Mtu) {
      const std::size_t mtu = deviceMtu(ifIndex);
      if (mtu != 0 && frame.size() - ipOffset > mtu) {
        return sendInFragments(frame, ipOffset, mtu, ifIndex);
      }
    }
    return sendFrame(frame, {.ifIndex = ifIndex, .tag = tag}, report);
  }

 private:
  int sendFrame(Fenna::ByteView frame, const UdpEnvelope& envelope, SendReport* report) {
    SocketAddress to{
        .link = {AF_PACKET, htons(viewAt<EthHdr>(frame)->ethType), int(envelope.ifIndex)}};
    iovec vector{const_cast<U8*>(frame.data()), frame.size()};
    return transmit(
        {.msg_name = &to, .msg_namelen = sizeof to.link, .msg_iov = &vector, .msg_iovlen = 1},
        report, envelope);
  }

  /// Where the IPv6 packet of a frame starts, behind any tags; 0 for a frame of another type.
  static std::size_t networkOffset(Fenna::ByteView frame) {
    std::size_t typeAt = offsetof(EthHdr, ethType);
    while (typeAt + sizeof(Be16) <= frame.size()) {
      const U16 type = *viewAt<Be16>(frame, typeAt);
      if (!isVlanTagType(type)) return type == kEthTypeIp6 ? typeAt + sizeof(Be16) : 0;
      typeAt += sizeof(Dot1QHdr);
    }
    return 0;
  }

  /// The device's MTU in the socket's namespace, or 0 where the kernel does not say.
  std::size_t deviceMtu(U32 ifIndex) const {
    ifreq request{};
    request.ifr_ifindex = int(ifIndex);
    if (ioctl(fd_.get(), SIOCGIFNAME, &request) < 0) return 0;
    if (ioctl(fd_.get(), SIOCGIFMTU, &request) < 0) return 0;
    return request.ifr_mtu > 0 ? std::size_t(request.ifr_mtu) : 0;
  }

  /// Sends an IPv6 packet larger than the device's MTU as the kernel sends a socket's: in
  /// fragments that fit it (RFC 8200, section 4.5), which the receiver reassembles. The headers
  /// that precede a fragment header are not split off, so a packet with any is refused.
  int sendInFragments(Fenna::ByteView frame, std::size_t ipOffset, std::size_t mtu, U32 ifIndex) {
    const auto* ip6 = viewAt<Ip6Hdr>(frame, ipOffset);
    const std::size_t payloadAt = ipOffset + sizeof(Ip6Hdr);
    const U8 next = ip6 ? ip6->nextHeader : kIp6Fragment;
    if (next == kIp6HopByHop || next == kIp6Routing || next == kIp6Fragment ||
        mtu < sizeof(Ip6Hdr) + sizeof(Ip6FragmentHdr) + 8) {
      return EMSGSIZE;
    }
    const Fenna::ByteView payload = frame.subspan(payloadAt);
    const std::size_t room = (mtu - sizeof(Ip6Hdr) - sizeof(Ip6FragmentHdr)) & ~std::size_t{7};
    const U32 identification = nextFragmentId();
    for (std::size_t offset = 0; offset < payload.size(); offset += room) {
      const std::size_t length = std::min(room, payload.size() - offset);
      const bool more = offset + length < payload.size();
      fragment_.assign(frame.begin(), frame.begin() + long(payloadAt));
      auto* header = viewAt<Ip6Hdr>(std::span(fragment_), ipOffset);
      header->payloadLen = U16(sizeof(Ip6FragmentHdr) + length);
      header->nextHeader = kIp6Fragment;
      const Ip6FragmentHdr extension{
          .nextHeader = next, .offsetAndMore = U16(offset | (more ? 1 : 0)), .id = identification};
      const auto* raw = reinterpret_cast<const U8*>(&extension);
      fragment_.insert(fragment_.end(), raw, raw + sizeof extension);
      fragment_.insert(fragment_.end(), payload.begin() + long(offset),
                       payload.begin() + long(offset + length));
      // At once, so that the kernel's answer is that of the whole packet.
      if (const int error = sendFrame(fragment_, {.ifIndex = ifIndex}, nullptr)) return error;
    }
    return 0;
  }

  static U32 nextFragmentId() {
    static U32 last = std::random_device{}();
    return ++last;
  }

  bool describe(Received& received, const SocketAddress& from, msghdr& message) override {
    if (!received.pkt->at<EthHdr>()) return false;
    received.ifIndex = from.link.sll_ifindex;
    if (const auto aux = readControl<tpacket_auxdata>(message, SOL_PACKET, PACKET_AUXDATA)) {
      if (aux->tp_status & TP_STATUS_CSUMNOTREADY) completeUdpChecksum(*received.pkt);
      // The kernel takes the outer tag out of the frame before the filter looks, so the filter
      // saw the second tag, if any, where the first one stands. The frame is handed on as it was
      // on the wire, for its reader to refuse what it cannot judge.
      if (aux->tp_status & TP_STATUS_VLAN_VALID) {
        insertVlanTag(*received.pkt, aux->tp_vlan_tci, aux->tp_vlan_tpid);
      }
    }
    return true;
  }

  std::vector<U8> fragment_;  // Kept, so that a fragment allocates nothing.
};

/// Connected to the kernel, which then refuses what another process would send it.
class LinuxNetlinkSocket final : public NetlinkSocket {
 public:
  explicit LinuxNetlinkSocket(const NamespaceName& netNs)
      : fd_(openSocket(netNs, AF_NETLINK, SOCK_RAW, NETLINK_ROUTE)) {
    const sockaddr_nl kernel{.nl_family = AF_NETLINK, .nl_pid = 0};
    if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
      throw Vek::Errno("cannot connect a route socket to the kernel in namespace " +
                       netNs.stringValue());
    }
  }

  int descriptor() const override { return fd_.get(); }
  int send(Fenna::ByteView request) override {
    return errorOf(::send(fd_.get(), request.data(), request.size(), 0));
  }
  std::optional<std::size_t> nextLength() override {
    const ssize_t length = recv(fd_.get(), nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    return length < 0 ? std::nullopt : std::optional<std::size_t>(length);
  }
  std::optional<NetlinkReceipt> receive(std::span<U8> buffer) override {
    return receiveFrom(fd_, buffer, 0);
  }

  /// Takes a datagram, with the port id of its sender and its whole length.
  static std::optional<NetlinkReceipt> receiveFrom(const Vek::Fd& fd, std::span<U8> buffer,
                                                   int flags) {
    sockaddr_nl sender{};
    iovec vector{buffer.data(), buffer.size()};
    msghdr message{
        .msg_name = &sender, .msg_namelen = sizeof sender, .msg_iov = &vector, .msg_iovlen = 1};
    const ssize_t length = recvmsg(fd.get(), &message, flags | MSG_TRUNC | MSG_DONTWAIT);
    if (length < 0) return std::nullopt;
    return NetlinkReceipt{.length = std::size_t(length),
                          .sender = message.msg_namelen >= sizeof sender ? sender.nl_pid : ~U32(0)};
  }

 private:
  Vek::Fd fd_;
};

class LinuxRouteSource;
/// Those that live: each reads its notices before the later packets of a batch are delivered,
/// unless it is behind. It outlives every static that may hold a source.
std::vector<LinuxRouteSource*>& routeSources() {
  static auto* const all = new std::vector<LinuxRouteSource*>;
  return *all;
}

/// Asks over one route socket, and hears the notices on another, whose filter drops those of the
/// tables that no lookup reads. A reading takes a bounded number of notices, so that a burst holds
/// no turn long; what waits beyond it is read in later turns, and the source is behind meanwhile.
class LinuxRouteSource final : public RouteSource {
 public:
  LinuxRouteSource(const NamespaceName& netNs, RouteListener listener)
      : queries_(Fenna::make<LinuxNetlinkSocket>(netNs)),
        notices_(openSocket(netNs, AF_NETLINK, SOCK_RAW, NETLINK_ROUTE)),
        listener_(std::move(listener)) {
    setSocketBuffers(notices_, kSocketBufferBytes);
    const sockaddr_nl address{.nl_family = AF_NETLINK};
    if (::bind(notices_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
      throw Vek::Errno("cannot bind a socket for route notices");
    }
    // Then the kernel refuses what another process would send to this socket alone.
    if (::connect(notices_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) <
        0) {
      throw Vek::Errno("cannot connect a socket for route notices to the kernel");
    }
    for (const U32 group : routeNoticeGroups()) {
      if (const int error =
              setSocketOption(notices_, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, int(group))) {
        throw Vek::Errno(fmt::format("cannot hear route notices of group {}", group), error);
      }
    }
    // Those of a rule made before the filter are read.
    filterNotices();
    watch_.firstInTurnIs(true);
    watch_.start(notices_.get());
    routeSources().push_back(this);
  }
  ~LinuxRouteSource() override { std::erase(routeSources(), this); }

  void catchUp() override {
    if (!behind_) readNotices();
  }
  bool behind() const override { return behind_; }

  std::optional<Way> ask(const RouteQuestion& question, bool choose) override {
    return askRoute(*queries_, question, choose, nextHops_);
  }

  /// A turn's share of what waits. A notice that does not fit, or that the kernel could not queue,
  /// is lost, and so is what the ways knew.
  void readNotices() {
    static std::array<U8, 1 << 16> buffer;
    behind_ = true;
    for (unsigned count = 0; count < kNoticeDatagramsPerTurn; ++count) {
      const auto receipt = LinuxNetlinkSocket::receiveFrom(notices_, buffer, 0);
      if (!receipt) {
        if (errno != ENOBUFS) {
          behind_ = false;
          break;
        }
        lost();
        continue;
      }
      // Any process that may change the routes may also send to their groups.
      if (receipt->sender != 0) {
        foreignRouteMessageSeen();
        TRACE(1, "Passing over route notices from port id {}, which is not the kernel",
              receipt->sender);
        continue;
      }
      if (receipt->length > buffer.size()) {
        lost();
        continue;
      }
      readRouteNotices(
          std::span(buffer).first(receipt->length),
          [&](const RouteChange& change) { changed(change); }, tables_);
    }
    if (behind_) behind_ = waiting();
    // Before any question is asked: a notice that the old filter dropped was of a change made
    // before this, which a question asked now sees.
    if (std::exchange(rulesInDoubt_, false)) filterNotices();
  }

 private:
  /// Datagrams of notices, one notice each, read in a turn.
  static constexpr unsigned kNoticeDatagramsPerTurn = 256;

  /// Whether a notice waits. The kernel reports notices that it could not queue once, to a peek as
  /// to a reading.
  bool waiting() {
    for (;;) {
      if (recv(notices_.get(), nullptr, 0, MSG_PEEK | MSG_DONTWAIT) >= 0) return true;
      if (errno != ENOBUFS) return false;
      lost();
    }
  }

  /// Drops, in the kernel, the notices of routes in tables that no lookup reads.
  void filterNotices() {
    tables_ = readTables(*queries_);
    const SockFilterProgram filter = routeNoticeFilter(tables_);
    const sock_fprog program{
        U16(filter.size()), reinterpret_cast<sock_filter*>(const_cast<SockFilter*>(filter.data()))};
    if (setsockopt(notices_.get(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) < 0) {
      // Without a filter, every notice is read; the old one may drop those of tables now read.
      Vek::logWarning("cannot filter route notices: {}", strerror(errno));
      setsockopt(notices_.get(), SOL_SOCKET, SO_DETACH_FILTER, nullptr, 0);
      tables_ = {};
    }
  }

  void lost() {
    Vek::logWarning("route notices were lost: the ways are learnt anew");
    changed({});
  }

  void changed(const RouteChange& change) {
    using Kind = RouteChange::Kind;
    // A rule that changed, or one whose notice was lost, may name other tables.
    if (change.kind == Kind::everything) rulesInDoubt_ = true;
    if (change.kind == Kind::everything || change.kind == Kind::link) nextHops_.clear();
    if (change.kind == Kind::nextHop) {
      std::erase_if(nextHops_, [&](const auto& each) {
        return std::ranges::find(each.second.ids, change.nextHop) != each.second.ids.end();
      });
    }
    listener_(change);
  }

  Fenna::Ptr<LinuxNetlinkSocket> queries_;
  Vek::Fd notices_;
  RouteListener listener_;
  NextHops nextHops_;
  ReadTables tables_;
  bool rulesInDoubt_ = false;
  bool behind_ = false;
  Vek::FdWatch watch_{*this, [this] { readNotices(); }};
};

void readRouteNoticesBeforePackets() {
  for (LinuxRouteSource* each : routeSources()) each->catchUp();
}

class LinuxNetwork final : public Network {
  Fenna::Ptr<UdpSocket> openUdp(const UdpBinding& binding, Receiver receiver) override {
    return Fenna::make<LinuxUdpSocket>(binding, std::move(receiver));
  }
  Fenna::Ptr<FrameSocket> openFrames(const CaptureBinding& binding, Receiver receiver) override {
    return Fenna::make<LinuxFrameSocket>(binding, receiver);
  }
  Fenna::Ptr<NetlinkSocket> openNetlink(const NamespaceName& netNs) override {
    return Fenna::make<LinuxNetlinkSocket>(netNs);
  }
  Fenna::Ptr<RouteSource> watchRoutes(const NamespaceName& netNs, RouteListener listener) override {
    return Fenna::make<LinuxRouteSource>(netNs, std::move(listener));
  }
};

LinuxNetwork linuxNetwork;
Network* current = &linuxNetwork;

}  // namespace

Network& network() { return *current; }

void beforeSendIs(std::function<void()> hook) { beforeSend = std::move(hook); }

void reportGone(const SendReport* report) {
  for (const Waiting& each : waiting) each.outbox->forget(report);
}

void prepareToSend() {
  if (beforeSend) beforeSend();
}

SendBatch::SendBatch() { ++openBatches; }

SendBatch::~SendBatch() {
  if (--openBatches == 0) sendWaiting();
}

void networkIs(Network* replacement) { current = replacement ? replacement : &linuxNetwork; }

}  // namespace Pelko
