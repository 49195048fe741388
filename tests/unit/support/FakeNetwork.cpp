/*
 * Stands in for the kernel with sockets that live in memory. Each UDP, frame and route object
 * enters itself in a list of its FakeNetwork when built and leaves it when destroyed, so the
 * network must outlive them. What the code under test sends is recorded for the test to take, and
 * what the test delivers is matched against the bindings in those lists and handed straight to the
 * receivers. Route questions, asked through netlink or a route source, are answered from one
 * table, and changes to that table are announced to the sources of the same namespace.
 */
#include "tests/unit/support/FakeNetwork.h"

#include <linux/rtnetlink.h>

namespace Testing {

using namespace Pelko;

class FakeNetwork::Udp final : public UdpSocket {
 public:
  Udp(FakeNetwork& network, UdpBinding binding, Receiver receiver)
      : binding(std::move(binding)), receiver(std::move(receiver)), network_(network) {
    network_.udpSockets_.push_back(this);
  }
  ~Udp() override { std::erase(network_.udpSockets_, this); }

  // prepareToSend() runs first, even for a send that then fails. A failed send records nothing.
  // The datagram takes the TOS and TTL as they are now, so later changes do not alter what was
  // recorded.
  int send(Fenna::ByteView payload, const UdpEnvelope& envelope, SendReport*) override {
    prepareToSend();
    if (network_.sendError) return network_.sendError;
    network_.datagrams_.push_back(
        {binding.netNs, envelope, {payload.begin(), payload.end()}, tos_, ttl_});
    return 0;
  }
  Port localPort() const override { return binding.rxPort != 0 ? binding.rxPort : kEphemeralPort; }
  int tosIs(U8 tos) override { return tos_ = tos, 0; }
  int ttlIs(U8 ttl) override { return ttl_ = ttl, 0; }
  // Membership is kept per device and the group is ignored: a second join on the same device gives
  // EADDRINUSE, whichever group it names. joinError applies to joining only, so leaving still
  // works while it is set.
  int membershipIs(const Ip6Addr& /*group*/, U32 ifIndex, bool member) override {
    if (ifIndex == 0) return ENODEV;
    if (member && network_.joinError) return network_.joinError;
    if (member) return joined.insert(ifIndex).second ? 0 : EADDRINUSE;
    return joined.erase(ifIndex) ? 0 : EADDRNOTAVAIL;
  }

  const UdpBinding binding;
  const Receiver receiver;
  std::set<U32> joined;

 private:
  FakeNetwork& network_;
  U8 tos_ = 0;
  U8 ttl_ = 0;
};

class FakeNetwork::Frames final : public FrameSocket {
 public:
  Frames(FakeNetwork& network, CaptureBinding binding, Receiver receiver)
      : binding(std::move(binding)), receiver(std::move(receiver)), network_(network) {
    network_.frameSockets_.push_back(this);
  }
  ~Frames() override { std::erase(network_.frameSockets_, this); }

  // sendError comes before the check of the device, so it is what a frame without a device gets
  // while both apply. The tag is not recorded.
  int send(Fenna::ByteView frame, U32 ifIndex, U32 /*tag*/, SendReport*) override {
    prepareToSend();
    if (network_.sendError) return network_.sendError;
    if (ifIndex == 0) return ENXIO;
    network_.frames_.push_back({binding.netNs, ifIndex, {frame.begin(), frame.end()}});
    return 0;
  }

  const CaptureBinding binding;
  const Receiver receiver;

 private:
  FakeNetwork& network_;
};

class FakeNetwork::Netlink final : public NetlinkSocket {
 public:
  Netlink(const FakeNetwork& network, NetNs netNs) : network_(network), netNs_(std::move(netNs)) {}

  int descriptor() const override { return -1; }

  // Answers at once by queueing the reply, which carries the request's sequence number so that the
  // asker can pair them. The request must be complete, with the destination as its first
  // attribute. Without a matching route the reply names no output interface.
  int send(Fenna::ByteView request) override {
    nlmsghdr header;
    std::memcpy(&header, request.data(), sizeof header);
    // The destination is the first attribute.
    rtattr first;
    std::memcpy(&first, request.data() + sizeof header + sizeof(rtmsg), sizeof first);
    // The address starts after 16 bytes of nlmsghdr, 12 of rtmsg and 4 of rtattr, at byte 32.
    // rta_len includes its own header of 4 bytes: 8 means an IPv4 address of 4 bytes, 20 an IPv6
    // address of 16.
    const auto destination = request.subspan(sizeof header + sizeof(rtmsg) + sizeof(rtattr),
                                             first.rta_len - sizeof(rtattr));
    const IpGenAddr address = destination.size() == 4 ? IpGenAddr(IpAddr::from(destination))
                                                      : IpGenAddr(Ip6Addr::from(destination));
    const Route* best = network_.longestMatch(netNs_, address);
    replies_.push_back(routeReply(header.nlmsg_seq, best ? best->ifIndexes : std::vector<U32>{}));
    return 0;
  }

  std::optional<std::size_t> nextLength() override {
    if (replies_.empty()) return std::nullopt;
    return replies_.front().size();
  }
  // Takes the whole reply off the queue even if the buffer is smaller, and returns the full
  // length, so a length above the buffer's size tells the caller that the rest was cut off.
  // nextLength() gives the size beforehand without taking the reply.
  std::optional<NetlinkReceipt> receive(std::span<U8> buffer) override {
    if (replies_.empty()) return std::nullopt;
    const Fenna::Bytes reply = std::move(replies_.front());
    replies_.pop_front();
    std::copy_n(reply.begin(), std::min(reply.size(), buffer.size()), buffer.begin());
    return NetlinkReceipt{.length = reply.size()};
  }

 private:
  const FakeNetwork& network_;
  NetNs netNs_;
  std::deque<Fenna::Bytes> replies_;
};

class FakeNetwork::Routes final : public RouteSource {
 public:
  Routes(FakeNetwork& network, NetNs netNs, RouteListener listener)
      : netNs(std::move(netNs)), listener(std::move(listener)), network_(network) {
    network_.routeSources_.push_back(this);
  }
  ~Routes() override { std::erase(network_.routeSources_, this); }

  // A source that is behind does not read further here; only readNotices() moves it on.
  void catchUp() override {
    if (!behind_) read();
  }
  bool behind() const override { return behind_; }

  // With five notices waiting and noticesPerReading at 2, three readings take 2, 2 and 1, and the
  // source is behind after the first two. The share is moved out before any listener runs, because
  // a listener may cause a change that adds to waiting and would invalidate its iterators. behind_
  // is set last, so it counts such additions.
  void read() {
    const auto end =
        waiting.begin() + std::ptrdiff_t(std::min(waiting.size(), network_.noticesPerReading));
    const std::vector<RouteChange> taken(waiting.begin(), end);
    waiting.erase(waiting.begin(), end);
    for (const RouteChange& change : taken) listener(change);
    behind_ = !waiting.empty();
  }

  // Each question is recorded, also one that gets no answer. noAnswer serves one question and
  // resets itself. No answer differs from an answer without devices, which means that no route
  // matches. For a route over devices 3 and 4, chosen is 3 if choose is set and is left unset
  // otherwise; a single device is chosen either way.
  std::optional<Way> ask(const RouteQuestion& question, bool choose) override {
    ++network_.routeQueries;
    network_.routeQuestions.push_back(question);
    if (std::exchange(network_.noAnswer, false)) return std::nullopt;
    Way way;
    if (const Route* route = network_.longestMatch(netNs, question.destination)) {
      way.devices = route->ifIndexes;
      // The first next hop is the one that a packet takes.
      if (way.devices.size() == 1 || (choose && !way.devices.empty())) {
        way.chosen = way.devices.front();
      }
    }
    // The answer is given; the change comes after it, and its notice before the question ends.
    if (network_.duringQuestion) network_.duringQuestion();
    return way;
  }

  const NetNs netNs;
  const RouteListener listener;
  std::vector<RouteChange> waiting;

 private:
  FakeNetwork& network_;
  bool behind_ = false;
};

const FakeNetwork::Route* FakeNetwork::longestMatch(const NetNs& netNs,
                                                    const IpGenAddr& destination) const {
  const Route* best = nullptr;
  for (const Route& route : routes_) {
    const bool matches = route.netNs == netNs && route.network.af() == destination.af() &&
                         Ip6Addr::from(destination.bytes()).masked(route.length) ==
                             Ip6Addr::from(route.network.bytes());
    if (matches && (!best || route.length >= best->length)) best = &route;
  }
  return best;
}

void FakeNetwork::notify(const NetNs& netNs, const RouteChange& change) {
  // Goes over a copy, since a listener may open a source and so change the list; a source opened
  // that way does not hear of this change.
  for (Routes* each : std::vector(routeSources_)) {
    if (each->netNs != netNs) continue;
    if (noticesWait) {
      each->waiting.push_back(change);
    } else {
      each->listener(change);
    }
  }
}

void FakeNetwork::readNotices() {
  for (Routes* each : std::vector(routeSources_)) each->read();
}

// The result is laid out as nlmsghdr, rtmsg and one attribute of 8 bytes per index, so two indexes
// give 16 + 12 + 16 = 44 bytes. The header is written last, when the total length is known.
Fenna::Bytes FakeNetwork::routeReply(U32 sequence, const std::vector<U32>& ifIndexes) {
  struct OutputInterface {
    rtattr header;
    U32 ifIndex;
  };
  Fenna::Bytes reply(sizeof(nlmsghdr) + sizeof(rtmsg));
  for (const U32 ifIndex : ifIndexes) {
    const OutputInterface attribute{{sizeof(OutputInterface), RTA_OIF}, ifIndex};
    reply.resize(reply.size() + sizeof attribute);
    std::memcpy(&reply[reply.size() - sizeof attribute], &attribute, sizeof attribute);
  }
  const nlmsghdr header{U32(reply.size()), RTM_NEWROUTE, 0, sequence};
  std::memcpy(reply.data(), &header, sizeof header);
  reply[sizeof header + offsetof(rtmsg, rtm_type)] = RTN_UNICAST;
  return reply;
}

// Gives the packet to the first socket that fits and to no other. The match is on the bound port,
// so a socket bound to 0 is not reached through kEphemeralPort, although localPort() reports it.
bool FakeNetwork::receive(const Arrival& arrival, Fenna::ByteView payload) {
  for (Udp* each : udpSockets_) {
    const UdpBinding& bound = each->binding;
    if (bound.netNs == arrival.netNs && bound.rxPort == arrival.port &&
        bound.family == arrival.dst.af() && each->hasNotificationActive()) {
      // Keeps the socket alive while its receiver runs, as the receiver may drop the last other
      // reference to it.
      const Fenna::Ptr<Udp> socket = each;
      socket->receiver({Fenna::make<Pkt>(payload), arrival.ifIndex, arrival.src, arrival.dst});
      return true;
    }
  }
  return false;
}

bool FakeNetwork::receiveFrame(U32 ifIndex, Fenna::ByteView frame, const NetNs& netNs) {
  bool taken = false;
  // Unlike a datagram, a frame goes to every socket that fits. The copied list holds references,
  // so a receiver may close sockets during the loop; a binding with ifIndex 0 takes frames from
  // all devices.
  for (const auto& socket :
       std::vector<Fenna::Ptr<Frames>>(frameSockets_.begin(), frameSockets_.end())) {
    const CaptureBinding& bound = socket->binding;
    if (socket->receiver && socket->hasNotificationActive() && bound.netNs == netNs &&
        (bound.ifIndex == 0 || bound.ifIndex == ifIndex)) {
      socket->receiver({Fenna::make<Pkt>(frame), ifIndex});
      taken = true;
    }
  }
  return taken;
}

bool FakeNetwork::isBound(const NetNs& netNs, Port port) const {
  return std::any_of(udpSockets_.begin(), udpSockets_.end(), [&](const Udp* socket) {
    return socket->binding.netNs == netNs && socket->binding.rxPort == port;
  });
}

std::set<U32> FakeNetwork::joined(const NetNs& netNs) const {
  std::set<U32> devices;
  for (const Udp* socket : udpSockets_) {
    if (socket->binding.netNs == netNs)
      devices.insert(socket->joined.begin(), socket->joined.end());
  }
  return devices;
}

namespace {

RouteChange changeOf(std::string_view prefix) {
  if (const auto v4 = IpAddrWithMask::parse(prefix)) {
    return {.kind = RouteChange::Kind::route, .network = v4->subnet().address, .length = v4->len};
  }
  const Ip6Prefix v6 = Ip6AddrWithMask::parse(prefix).value().subnet();
  return {.kind = RouteChange::Kind::route, .network = v6.address, .length = v6.len};
}

}  // namespace

// Sources hear of this twice: from routeGone() while the table lacks the route, then again once it
// is in. While notices wait, one call therefore queues two.
void FakeNetwork::routeIs(std::string_view prefix, const std::vector<U32>& ifIndexes,
                          const NetNs& netNs) {
  routeGone(prefix, netNs);
  const RouteChange change = changeOf(prefix);
  routes_.push_back({netNs, change.network, change.length, ifIndexes});
  notify(netNs, change);
}

// The notice goes out even if no such route was in the table.
void FakeNetwork::routeGone(std::string_view prefix, const NetNs& netNs) {
  const RouteChange change = changeOf(prefix);
  std::erase_if(routes_, [&](const Route& route) {
    return route.netNs == netNs && route.network == change.network && route.length == change.length;
  });
  notify(netNs, change);
}

void FakeNetwork::noticesLost(const NetNs& netNs) { notify(netNs, {}); }

// Called before a socket is built, so a failed opening leaves nothing in the lists.
void FakeNetwork::requireOpenable() const {
  if (openError) throw Vek::Errno("cannot open a socket", openError);
}

Fenna::Ptr<UdpSocket> FakeNetwork::openUdp(const UdpBinding& binding, Receiver receiver) {
  requireOpenable();
  return Fenna::make<Udp>(*this, binding, std::move(receiver));
}

Fenna::Ptr<FrameSocket> FakeNetwork::openFrames(const CaptureBinding& binding, Receiver receiver) {
  requireOpenable();
  return Fenna::make<Frames>(*this, binding, std::move(receiver));
}

Fenna::Ptr<NetlinkSocket> FakeNetwork::openNetlink(const NetNs& netNs) {
  requireOpenable();
  return Fenna::make<Netlink>(*this, netNs);
}

Fenna::Ptr<RouteSource> FakeNetwork::watchRoutes(const NetNs& netNs, RouteListener listener) {
  requireOpenable();
  return Fenna::make<Routes>(*this, netNs, std::move(listener));
}

}  // namespace Testing
