// What the fuzz targets share: a switch on which every feature is on, and a reader that cuts an
// input into the packets that arrive on it, one road each.
//
//   clients -- Vlan10 [snooped; ports Ethernet1, trunk Ethernet3]   Ethernet9 -- servers
//   clients -- Vlan20 [routed]                                      Ethernet8 [VRF red] -- server
//   tunnels -- vxlan (the tap that the host writes trapped frames to)
//   cpu: what snooping sends on it reaches the stack of the VLAN of its tag
//
// An input is a sequence of records: a road (one byte), a length (two bytes, big-endian) and that
// many bytes, of which the last record may have fewer. Each target says which roads it takes.
#pragma once

#include <functional>
#include <list>

#include "platform/types/DhcpRelayConfig.h"
#include "platform/types/DhcpRelayStatus.h"
#include "platform/types/DhcpSnooping.h"
#include "platform/types/Routing.h"
#include "tests/unit/support/Rig.h"

namespace Fuzz {

enum class Road : U8 {
  clientV4,      // A DHCPv4 request on Vlan20, by UDP.
  serverV4,      // A DHCPv4 reply from a server, by UDP.
  clientV6,      // A DHCPv6 message on Vlan20, by UDP.
  serverV6,      // A DHCPv6 message from a server, by UDP.
  clientFrame,   // A frame on Vlan20, as its capture for the client link-layer address sees it.
  accessPort,    // A frame on the snooped access port Ethernet1.
  trunkPort,     // A frame on the snooped trunk Ethernet3.
  wrappedPort,   // A DHCP message that arrives on Ethernet1 in a frame made here; see wrap().
  vxlanFrame,    // A frame on the tap "vxlan".
  wrappedVxlan,  // A DHCP message in a tunnelled frame made here.
  serverEcho,    // The server answers what was relayed last; see echo().
  clock,         // The clock moves on by the first byte, in seconds.
};

struct Record {
  Road road;
  Fenna::ByteView bytes;
};

/// The records of `input`; a road is taken modulo the number of `roads`.
std::vector<Record> records(Fenna::ByteView input, std::initializer_list<Road> roads);

/// A DHCP message in a UDP frame from a client: DHCPv6 if its first byte says so, the first byte
/// being taken off (even: DHCPv4).
Fenna::Bytes wrap(Fenna::ByteView message);

/// A server's answer to a message that the relay sent it, around `answer`. For DHCPv4, the header
/// of the request with op BOOTREPLY, then `answer` as its options, then the request's option 82.
/// For DHCPv6, the Relay-Forward as a Relay-Reply, with `answer` in its Relay Message.
Fenna::Bytes echo(Fenna::ByteView relayed, bool v6, Fenna::ByteView answer);

class Switch : public Testing::Rig {
 public:
  /// Starts the agent on `journal`, as after a crash; or, if not `started`, leaves it to start().
  explicit Switch(std::string_view journal = {}, bool started = true);

  /// As the process finds it after a crash, with the agent stopped: none of the agent's state nor
  /// of its persisted files, the clock where it was at the switch's first start, and `journal`
  /// replayed. The rest of the database is as it was.
  void crashedWith(std::string_view journal);

  void deliver(const Record& record);
  /// Back to the state in which the agent started, as far as an input can change it: the
  /// bindings and the counters cleared, and the clock on until the agent has forgotten every
  /// client. False if a
  /// binding or a route outlived that, and the agent must start anew.
  bool settle();
  /// What settle() does but for the commands: the clock moved on, and what the agent sent
  /// dropped. False as settle() is.
  bool quieten();
  /// Formats all that the agent traced since it started, or since the last call.
  void formatTraces();
  /// Tears the agent down, and formats what it traced since formatTraces(). With FUZZ_SHOW set,
  /// prints the ring and the log.
  void finish();
  /// Of all that the agent sent, and was mixed in, since the last call.
  U64 takeDigest();
  /// Into the digest, with FUZZ_DIGEST set.
  void mix(Fenna::ByteView bytes);
  void mix(std::string_view text) { mix(Fenna::bytesOf(text)); }
  /// Takes what the agent sent into the digest; a relayed request is kept for the server's echo.
  void takeSent();

  /// How far settle() moves the clock on.
  Fenna::Duration forgetting = 0;
  /// Whether settle() brings the commands' triggers back to the same values each time.
  bool fixedTriggers = false;
  /// All that the agent writes, as JSON.
  std::string agentState() const;

  U32 vlan10 = 0, vlan20 = 0, ethernet1 = 0, ethernet3 = 0, uplink = 0, redUplink = 0, vxlan = 0,
      cpu = 0;

 private:
  static constexpr U64 kDigestStart = 0xcbf29ce484222325;

  friend void runSettled(const std::function<bool(Switch&)>& input, struct Settling settling);

  std::optional<Testing::SentDatagram> relayed_;
  /// What the agent wrote once settled after its start, by path; kept for runSettled(..., true).
  struct Written {
    const Vaultra::PathInfo& info;
    /// Null for a path that is not there; it may come, and is then written out each time.
    Fenna::Ptr<Vek::Entity> entity;
    std::string json;
    bool changed = false;  // Since it was last compared.
  };
  std::list<Written> started_;
  std::list<Vek::ChangeStream::Watch> watches_;
  /// Remembers what the agent writes, and with the clock still, watches each of its paths for a
  /// change.
  void keepStarted(bool clockStill);
  /// Whether what the agent writes is what it wrote then. With the clock still since, a path that
  /// no change reached is as it was, and is not written out again; when it is not, a path that
  /// changed is compared again the next time.
  bool asStarted(bool clockStill);
  /// The commands of settle(): they clear the bindings and the counts.
  void clearAll();
  std::string stateOf(const Vaultra::PathInfo& info) const;
  std::string stateOf(const Vaultra::PathInfo& info, const Vek::Entity& entity) const;

  /// What settle() sets and reads, found once: an entity stays at its path while the database
  /// lives.
  struct Settled {
    Fenna::Ptr<Ip::Helper::DhcpRelay::Config> config;
    Fenna::Ptr<Ip::Helper::DhcpRelay::CounterConfig> relayCounters;
    std::array<Fenna::Ptr<Bridging::DhcpSnooping::CounterConfig>, 2> snoopingCounters;
    Fenna::Ptr<Ip::Helper::DhcpRelay::Status> status;
    Fenna::Ptr<Vek::Dir<Routing::VrfRouteInputs>> routeInputs;
  } settled_;
  Fenna::Duration startTime_ = 0;
  U64 formatted_ = 0;
  U64 digest_ = kDigestStart;
};

/// Whether FUZZ_DIGEST asks for a digest of each input.
bool digesting();

/// The agent that a target keeps across inputs, started if there is none. It is not torn down at
/// exit.
std::unique_ptr<Switch>& kept();

struct Settling {
  /// The agent is made anew if what it writes is not what it wrote when it was new and settled;
  /// the commands' triggers are brought back to the same values after each input.
  bool wholeState = false;
  /// The clock stays where it is, for inputs whose results depend on the time of day: a peer's
  /// stream names the times of its bindings, which then would be older for each input. Else the
  /// clock moves on until the agent has forgotten every client.
  bool clockStill = false;
};

/// One agent takes input after input: `input` gives it one, and says whether the agent is as it
/// was before. The agent is then settled, and made anew if the input said no, or settle() does, or
/// as `settling` says.
void runSettled(const std::function<bool(Switch&)>& input, Settling settling = {});

/// What a packet target does with its input. One agent takes input after input, settled after
/// each.
void run(Fenna::ByteView input, std::initializer_list<Road> roads);

}  // namespace Fuzz
