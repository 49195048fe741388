// The clients and the server of the benchmark, in the namespaces "client" and "server". It keeps
// a number of exchanges in flight, and fails if one is lost.
//
//   load 4|6|pd <exchanges> <in flight> <clients>
//
// Exchange i is that of client i modulo <clients>. With "pd" the server delegates each client a
// prefix of its own.
#include <net/if.h>
#include <poll.h>

#include "bench/Wire.h"
#include "platform/net/NetNs.h"

namespace Bench {
namespace {

using Pelko::Be16, Pelko::Be32;

constexpr int kPatienceMsecs = 20'000;

template <class T>
Fenna::ByteView bytesOf(const T& message) {
  return {reinterpret_cast<const U8*>(&message), sizeof message};
}

struct Discover {
  std::array<U8, 4> opTypeLengthHops{1, 1, 6, 0};
  Be32 xid;
  Be16 seconds;
  Be16 flags = 0x8000;
  std::array<Pelko::IpAddr, 4> addresses;
  Be16 macStart = 0x0200;
  Be32 macEnd;
  std::array<U8, 202> unused{};
  std::array<U8, 64> options{99, 130, 83, 99, 53, 1, 1, 255};
};

/// A Request, which comes back as a Reply.
struct Request6 {
  U8 type = 3;
  std::array<U8, 3> xid{};
  Option6 clientId{1, 10};
  std::array<Be16, 3> duidStart{3, 1, 0x0200};
  Be32 duidEnd;
  Option6 iaPd{25, 41};
  std::array<Be32, 3> iaidAndTimers{};
  Option6 iaPrefix{26, 25};
  Be32 preferred = 36000;
  Be32 valid = 36000;
  U8 prefixLength = 64;
  Be32 prefixStart = 0x3fff0000;
  Be32 prefixEnd;
  std::array<U8, 8> prefixRest{};
};

struct Load {
  explicit Load(std::string_view kind) : v4(kind == "4"), delegate(kind == "pd") {
    {
      const Pelko::NetNsScope inside("server");
      server = udpSocket(v4 ? AF_INET : AF_INET6, v4 ? 67 : 547);
    }
    const Pelko::NetNsScope inside("client");
    client = udpSocket(v4 ? AF_INET : AF_INET6, v4 ? 68 : 546);
    device = if_nametoindex("eth0");
    const int on = 1;
    checked(setsockopt(client, SOL_SOCKET, SO_BROADCAST, &on, sizeof on));
    checked(setsockopt(client, SOL_SOCKET, SO_BINDTOIFINDEX, &device, sizeof device));
  }

  void ask(U32 who) const {
    if (v4) {
      return sendTo(client, bytesOf(Discover{.xid = who, .macEnd = who}),
                    socketAddress(Pelko::IpAddr::broadcast(), 67));
    }
    const Request6 request{.duidEnd = who, .prefixEnd = who};
    sendTo(client, bytesOf(request).first(delegate ? sizeof request : offsetof(Request6, iaPd)),
           socketAddress(kAllRelays, 547, device));
  }

  /// Sends the request back as its reply, with the relay's options in it.
  void answer() const {
    std::array<U8, 1500> message;
    sockaddr_in6 from{};
    socklen_t size = sizeof from;
    const auto length = std::size_t(checked(recvfrom(server, message.data(), message.size(), 0,
                                                     reinterpret_cast<sockaddr*>(&from), &size)));
    if (v4) {
      message[0] = 2;
      message[offsetof(Discover, options) + 6] = 2;
      const auto giaddr = Pelko::IpAddr::from(std::span(message).subspan(kGiaddrOffset));
      return sendTo(server, {message.data(), length}, socketAddress(giaddr, 67));
    }
    message[0] = kRelayReply;
    message[sizeof(Envelope)] = 7;
    from.sin6_port = htons(547);
    sendTo(server, {message.data(), length}, from);
  }

  bool v4;
  bool delegate;
  int client;
  int server;
  U32 device;
};

}  // namespace
}  // namespace Bench

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const Bench::Load load(argv[1]);
  const auto number = [&](int index) { return U32(std::stoul(argv[index])); };
  const U32 exchanges = number(2), inFlight = number(3), clients = number(4);
  for (U32 asked = 0, answered = 0; answered < exchanges;) {
    while (asked < exchanges && asked - answered < inFlight) load.ask(asked++ % clients);
    std::array<pollfd, 2> ready{{{load.client, POLLIN}, {load.server, POLLIN}}};
    if (poll(ready.data(), ready.size(), Bench::kPatienceMsecs) <= 0) {
      std::fprintf(stderr, "only %u of %u exchanges were answered\n", answered, asked);
      return 1;
    }
    if (ready[1].revents) load.answer();
    // A client hears its own broadcasts only on the server's port, so this is a reply.
    if (char byte; ready[0].revents && recv(load.client, &byte, 1, 0) > 0) ++answered;
  }
}
