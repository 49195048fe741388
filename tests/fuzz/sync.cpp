// The state sync with a remote device, 127.0.0.2, over real TCP in a network namespace of the
// process's own. The first byte says which end the device is: even, it publishes its bindings to
// this one's subscription; odd, it subscribes to this one's. The rest is all that it sends.
//
// One agent takes session after session: the device is configured for each, and removed after
// it, and the agent is made anew when anything of the session outlives that.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/runtime/Fd.h"
#include "platform/services/StateDocument.h"
#include "tests/fuzz/Switch.h"

namespace {

constexpr Pelko::Port kPort = 50547;
/// Turns of the event loop that a stream gets to arrive, be handled and be answered.
constexpr int kTurns = 20;

sockaddr_in loopback(U8 host, Pelko::Port port) {
  sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port)};
  address.sin_addr.s_addr = htonl(0x7f000000 | host);
  return address;
}

Vek::Fd tcpSocket() {
  Vek::Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket");
  const int on = 1;
  setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  return socket;
}

void bindTo(const Vek::Fd& socket, const sockaddr_in& address) {
  if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    throw Vek::Errno("bind");
  }
}

/// The device in the relay's configuration, or not, parsed once: as Rig::configure() applies it.
void configureDevice(Fuzz::Switch& rig, bool configured) {
  static const Vaultra::StateDocument device(
      R"({"ip/helper/dhcprelay/config": {"remoteDeviceConfig": {"127.0.0.2": {"port": 50547}}}})");
  static const Vaultra::StateDocument none(
      R"({"ip/helper/dhcprelay/config": {"remoteDeviceConfig": null}})");
  (configured ? device : none).applyTo(*rig.em);
  rig.clock.advance(0);
}

/// Sends the whole stream, then reads what comes back while the agent runs. Over loopback a
/// send arrives within the call, so a turn that brings nothing back ends the conversation: the
/// agent has read all that there was, and waits for no room to write.
void converse(Fuzz::Switch& rig, const Vek::Fd& peer, Fenna::ByteView stream) {
  if (!Vek::writeAll(peer.get(), Fenna::textOf(stream))) return;
  shutdown(peer.get(), SHUT_WR);
  std::array<char, 4096> received;
  for (int turn = 0; turn < kTurns; ++turn) {
    rig.clock.advance(0);
    bool answered = false;
    for (ssize_t bytes;
         (bytes = recv(peer.get(), received.data(), received.size(), MSG_DONTWAIT)) > 0;) {
      rig.mix(std::string_view(received.data(), std::size_t(bytes)));
      answered = true;
    }
    if (!answered) return;
  }
}

void publishTo(Fuzz::Switch& rig, Fenna::ByteView stream) {
  const Vek::Fd listener = tcpSocket();
  bindTo(listener, loopback(2, kPort));
  if (listen(listener.get(), 4) < 0) throw Vek::Errno("listen");
  configureDevice(rig, true);
  for (int turn = 0; turn < kTurns; ++turn) {
    rig.clock.advance(0);
    const Vek::Fd subscriber(accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK));
    if (subscriber) return converse(rig, subscriber, stream);
  }
  throw std::logic_error("the agent did not subscribe");
}

void subscribeTo(Fuzz::Switch& rig, Fenna::ByteView stream) {
  configureDevice(rig, true);
  rig.clock.advance(0);
  const Vek::Fd subscriber = tcpSocket();
  bindTo(subscriber, loopback(2, 0));
  const sockaddr_in agent = loopback(1, kPort);
  if (connect(subscriber.get(), reinterpret_cast<const sockaddr*>(&agent), sizeof agent) < 0) {
    throw Vek::Errno("the agent does not listen");
  }
  converse(rig, subscriber, stream);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    throw Vek::Errno("cannot make a network namespace");
  }
  const Vek::Fd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), "socket");
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  request.ifr_flags = IFF_UP;
  if (ioctl(socket.get(), SIOCSIFFLAGS, &request) < 0) throw Vek::Errno("cannot bring lo up");
  // Each session leaves a connection in TIME-WAIT on the device's port for a minute; with
  // thousands of them, each bind and listen there would walk them all. This namespace keeps none.
  if (const Vek::Fd buckets{
          ::open("/proc/sys/net/ipv4/tcp_max_tw_buckets", O_WRONLY | O_CLOEXEC)}) {
    (void)Vek::writeAll(buckets.get(), "0");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const U8* data, std::size_t size) {
  // The fuzzer's first run, of no input, does not count what it reaches: the agent's start then
  // would not count at all.
  if (size == 0) return 0;
  Fuzz::runSettled(
      [&](Fuzz::Switch& rig) {
        const Fenna::ByteView stream{data + 1, size - 1};
        if (data[0] % 2 == 0) {
          publishTo(rig, stream);
        } else {
          subscribeTo(rig, stream);
        }
        if (Fuzz::digesting()) rig.mix(rig.agentState());
        configureDevice(rig, false);
        return true;
      },
      {.wholeState = true, .clockStill = true});
  return 0;
}
