// Route messages, as the kernel (or a process that poses as it) might send them: answers to the
// agent's route questions, the notices that keep its ways, and what the host's mirrors of links,
// addresses and routes read.
//
// The input is a list of datagrams, each behind two bytes: its length, and how it comes. Bit 0 of
// the second says that its messages carry the number of the question asked, bit 1 that another
// process sent it. Every datagram is read as notices, by the agent and by the host; then the
// datagrams, in turn, answer the questions of some servers' ways, and last the question of the
// rules.
#include <linux/rtnetlink.h>

#include <deque>

#include "host/NamespaceMirror.h"
#include "host/RouteSocket.h"
#include "platform/net/RouteQuery.h"
#include "platform/net/WayTable.h"
#include "tests/unit/support/FakeNetwork.h"

namespace {

using namespace Pelko;

struct Datagram {
  Fenna::Bytes bytes;
  bool answers = false;
  bool foreign = false;
};

std::vector<Datagram> split(Fenna::ByteView input) {
  std::vector<Datagram> datagrams;
  while (input.size() >= 2) {
    const std::size_t length = std::min<std::size_t>(input[0] * 4, input.size() - 2);
    const U8 how = input[1];
    const auto bytes = input.subspan(2, length);
    datagrams.push_back({{bytes.begin(), bytes.end()}, (how & 1) != 0, (how & 2) != 0});
    input = input.subspan(2 + length);
  }
  return datagrams;
}

/// Answers with the datagrams in turn.
class Replies final : public NetlinkSocket {
 public:
  explicit Replies(std::deque<Datagram> datagrams) : datagrams_(std::move(datagrams)) {}

  int descriptor() const override { return -1; }
  int send(Fenna::ByteView request) override {
    std::memcpy(&sequence_, request.data() + offsetof(nlmsghdr, nlmsg_seq), sizeof sequence_);
    return 0;
  }
  std::optional<std::size_t> nextLength() override {
    if (datagrams_.empty()) return std::nullopt;
    return datagrams_.front().bytes.size();
  }
  std::optional<NetlinkReceipt> receive(std::span<U8> buffer) override {
    if (datagrams_.empty()) return std::nullopt;
    Datagram datagram = std::move(datagrams_.front());
    datagrams_.pop_front();
    Fenna::Bytes& bytes = datagram.bytes;
    for (std::size_t at = 0; datagram.answers && at + sizeof(nlmsghdr) <= bytes.size();) {
      std::memcpy(&bytes[at + offsetof(nlmsghdr, nlmsg_seq)], &sequence_, sizeof sequence_);
      U32 length = 0;
      std::memcpy(&length, &bytes[at], sizeof length);
      if (length < sizeof(nlmsghdr) || length > bytes.size() - at) break;
      at += NLMSG_ALIGN(length);
    }
    std::copy_n(bytes.begin(), std::min(bytes.size(), buffer.size()), buffer.begin());
    return NetlinkReceipt{.length = bytes.size(), .sender = datagram.foreign ? 4242U : 0U};
  }

 private:
  std::deque<Datagram> datagrams_;
  U32 sequence_ = 0;
};

const RouteQuestion kQuestions[] = {
    {.destination = IpAddr{{198, 51, 100, 2}}},
    {.destination = IpAddr{{198, 51, 100, 2}},
     .source = IpAddr{{192, 0, 2, 1}},
     .protocol = 17,
     .sourcePort = 67,
     .destinationPort = 67},
    {.destination = Ip6Addr::parse("2001:db8:f::2").value(),
     .source = Ip6Addr::parse("2001:db8:a::1").value(),
     .protocol = 17,
     .sourcePort = 547,
     .destinationPort = 547},
    {.destination = IpAddr{{10, 0, 0, 9}}},
};

/// The kernel aligns what it sends; a copy of its own lets the sanitizer see each read beyond it.
void readAsHost(const Fenna::Bytes& bytes) {
  if (bytes.size() < sizeof(nlmsghdr)) return;
  std::vector<nlmsghdr> aligned((bytes.size() + sizeof(nlmsghdr) - 1) / sizeof(nlmsghdr));
  std::memcpy(aligned.data(), bytes.data(), bytes.size());
  std::map<U32, Host::Link> links;
  // A link for each address to land on.
  links[1] = {};
  links[2] = {};
  Host::forEachMessage(
      {reinterpret_cast<const U8*>(aligned.data()), bytes.size()}, [&](const nlmsghdr& message) {
        Host::applyLinkMessage(message, links);
        if (message.nlmsg_type == RTM_NEWROUTE || message.nlmsg_type == RTM_DELROUTE) {
          Host::ownRoute(message);
        }
      });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const U8* data, std::size_t size) {
  const std::vector<Datagram> datagrams = split({data, size});
  Testing::FakeNetwork network;
  network.routeIs("0.0.0.0/0", 1);
  network.routeIs("198.51.100.0/24", {2, 3});
  network.routeIs("2001:db8::/32", 2);
  const auto ways = WayTable::of(NamespaceName::defaultNamespace());
  for (const RouteQuestion& question : kQuestions) ways->chosen(question);

  const ReadTables someTables{.all = false, .ids = {100, 253, 254, 255, 1000}};
  for (const Datagram& datagram : datagrams) {
    readRouteNotices(datagram.bytes,
                     [&](const RouteChange& change) { network.routingChanged(change); });
    readRouteNotices(
        datagram.bytes, [](const RouteChange&) {}, someTables);
    readAsHost(datagram.bytes);
  }
  for (const RouteQuestion& question : kQuestions) ways->devices(question);

  Replies socket({datagrams.begin(), datagrams.end()});
  NextHops nextHops;
  for (bool more = true; more;) {
    for (const RouteQuestion& question : kQuestions) {
      more = socket.nextLength().has_value();
      if (!more) break;
      askRoute(socket, question, question.protocol != 0, nextHops);
    }
  }
  // The datagrams as the parts of a dump of the rules.
  Replies rules({datagrams.begin(), datagrams.end()});
  routeNoticeFilter(readTables(rules));
  return 0;
}
