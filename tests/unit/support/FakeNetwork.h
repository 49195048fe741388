// Replaces the kernel's sockets for as long as it lives: records what is sent, and lets a test
// deliver packets and answer route queries.
#pragma once

#include <deque>
#include <set>

#include "platform/net/Network.h"

namespace Testing {

struct SentDatagram {
  Pelko::NamespaceName netNs;
  Pelko::UdpEnvelope envelope;
  Fenna::Bytes payload;
  U8 tos = 0;
  /// 0 unless it was set.
  U8 ttl = 0;
};

struct SentFrame {
  Pelko::NamespaceName netNs;
  U32 ifIndex = 0;
  Fenna::Bytes bytes;
};

/// A datagram for the socket that is bound to `port`, of the family of `dst`.
struct Arrival {
  Pelko::NamespaceName netNs = Pelko::NamespaceName::defaultNamespace();
  U32 ifIndex = 0;
  Pelko::IpGenAddr src;
  Pelko::IpGenAddr dst;
  Pelko::Port port = 0;
};

class FakeNetwork : public Pelko::Network {
 public:
  using NetNs = Pelko::NamespaceName;
  /// The port that a socket bound to none sends from.
  static constexpr Pelko::Port kEphemeralPort = 49152;

  FakeNetwork() { Pelko::networkIs(this); }
  ~FakeNetwork() override { Pelko::networkIs(nullptr); }

  /// Both return whether a socket took the packet. Capture filters are not applied.
  bool receive(const Arrival& arrival, Fenna::ByteView payload);
  bool receiveFrame(U32 ifIndex, Fenna::ByteView frame,
                    const NetNs& netNs = NetNs::defaultNamespace());

  bool isBound(const NetNs& netNs, Pelko::Port port) const;
  /// The devices on which a socket of the namespace is in a multicast group.
  std::set<U32> joined(const NetNs& netNs = NetNs::defaultNamespace()) const;

  /// Route queries get the longest match of these. `prefix` is "address/length". A route replaces
  /// one of the same prefix, and the namespace's route sources hear of it.
  void routeIs(std::string_view prefix, U32 ifIndex,
               const NetNs& netNs = NetNs::defaultNamespace()) {
    routeIs(prefix, std::vector{ifIndex}, netNs);
  }
  /// A route of several next hops.
  void routeIs(std::string_view prefix, const std::vector<U32>& ifIndexes,
               const NetNs& netNs = NetNs::defaultNamespace());
  void routeGone(std::string_view prefix, const NetNs& netNs = NetNs::defaultNamespace());
  /// As if notices were lost: the sources hear that anything may have changed.
  void noticesLost(const NetNs& netNs = NetNs::defaultNamespace());
  /// A change that the namespace's route sources hear of (a link, an address, a next-hop object,
  /// a rule).
  void routingChanged(const Pelko::RouteChange& change,
                      const NetNs& netNs = NetNs::defaultNamespace()) {
    notify(netNs, change);
  }
  /// How often a route source has asked, and what.
  unsigned routeQueries = 0;
  std::vector<Pelko::RouteQuestion> routeQuestions;
  /// While set, the sources hear of changes only when they catch up, as of notices that wait.
  bool noticesWait = false;
  /// The most notices that a source reads at once; with more waiting, it is behind until
  /// readNotices() has read the rest.
  std::size_t noticesPerReading = SIZE_MAX;
  /// A turn of the event loop: each source reads its share of the notices that wait.
  void readNotices();
  /// Runs inside each question, before it is answered: a notice read in the middle of it.
  std::function<void()> duringQuestion;
  /// Makes the sources' next answer none.
  bool noAnswer = false;

  /// A reply as the kernel gives it, with one output interface for each index.
  static Fenna::Bytes routeReply(U32 sequence, const std::vector<U32>& ifIndexes);

  /// What was sent since the last call.
  std::vector<SentDatagram> takeDatagrams() { return std::exchange(datagrams_, {}); }
  std::vector<SentFrame> takeFrames() { return std::exchange(frames_, {}); }

  /// An errno value with which opening, or sending, fails; 0 lets it succeed.
  int openError = 0;
  int sendError = 0;
  /// The same for joining a multicast group.
  int joinError = 0;

  Fenna::Ptr<Pelko::UdpSocket> openUdp(const Pelko::UdpBinding&, Pelko::Receiver) override;
  Fenna::Ptr<Pelko::FrameSocket> openFrames(const Pelko::CaptureBinding&, Pelko::Receiver) override;
  Fenna::Ptr<Pelko::NetlinkSocket> openNetlink(const NetNs& netNs) override;
  Fenna::Ptr<Pelko::RouteSource> watchRoutes(const NetNs& netNs,
                                             Pelko::RouteListener listener) override;

 private:
  class Udp;
  class Frames;
  class Netlink;
  class Routes;

  struct Route {
    NetNs netNs;
    Pelko::IpGenAddr network;
    unsigned length;
    std::vector<U32> ifIndexes;
  };

  const Route* longestMatch(const NetNs& netNs, const Pelko::IpGenAddr& destination) const;
  void notify(const NetNs& netNs, const Pelko::RouteChange& change);

  void requireOpenable() const;

  std::vector<Udp*> udpSockets_;
  std::vector<Frames*> frameSockets_;
  std::vector<Route> routes_;
  std::vector<Routes*> routeSources_;
  std::vector<SentDatagram> datagrams_;
  std::vector<SentFrame> frames_;
};

}  // namespace Testing
