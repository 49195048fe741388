// A switch without a kernel: the state database, the whole agent, a fake clock and a fake network.
// A test fixture derives from it:
//
//   struct RelayTest : testing::Test, Testing::Rig {};
//   intfIs("Vlan10", {"10.0.0.1/24"});
//   configure(R"({"serverIpGlobal": [{"ip": "192.0.2.1"}]})");
//   start();
#pragma once

#include <functional>

#include "DhcpRelay/agent/DhcpRelayAgent.h"
#include "host/IntfPublisher.h"
#include "tests/unit/support/FakeClock.h"
#include "tests/unit/support/FakeNetwork.h"

namespace Testing {

/// For literals in tests: parse<Pelko::Ip6Prefix>("2001:db8::/48").
template <class T>
T parse(std::string_view text) {
  return T::parse(text).value();
}
inline Pelko::IpGenAddr ip(std::string_view text) { return parse<Pelko::IpGenAddr>(text); }

/// Removed with all that is in it.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class Rig {
 public:
  Rig();
  ~Rig();

  /// Creates and starts the agent.
  void start();
  /// Tears the agent down.
  void stop() { agent = nullptr; }
  /// As if the process had been killed: what the agent has written to the database and to the
  /// persist directory stays as it was, and nothing of a teardown shows. start() is the restart.
  void crash();

  /// Applies a state document, and runs what it has deferred.
  void set(std::string_view document);
  /// A patch of the relay's configuration.
  void configure(std::string_view patch);
  /// The JSON of an entity, with the counters up to date.
  std::string get(std::string_view path);

  /// Creates or changes a routed interface that is up, as the host would, with a route for each
  /// of its subnets. The first IPv4 address is the primary. Returns the device's index.
  U32 intfIs(const Pelko::IntfId& intf, const std::vector<std::string>& addresses = {},
             const L3::VrfName& vrf = "default");
  /// For other changes: edit the link (`up`, `master`, its MAC), then publish it.
  Host::Link& link(const Pelko::IntfId& intf) { return devices_.at(intf).link; }
  void publish(const Pelko::IntfId& intf);
  void intfDel(const Pelko::IntfId& intf);

  /// Makes the VRF, in the namespace "vrf-<name>", if it is new.
  Pelko::NamespaceName vrfIs(const L3::VrfName& vrf);

  /// What `exchange` adds to the trace ring when it runs a second time (the first also meets
  /// each interface anew): records, and lines of dumps of bytes among them; and the ring then.
  struct Traced {
    std::size_t records = 0;
    std::size_t dumpLines = 0;
    std::string ring;
  };
  static Traced tracedBy(const std::function<void()>& exchange);

  const Ip::Helper::DhcpRelay::AgentState& state() const { return agent->state(); }
  template <class T>
  Fenna::Ptr<T> entity(std::string_view path) const {
    return em->getEntity<T>(path);
  }

  FakeClock clock;
  FakeNetwork network;
  TemporaryDirectory persistDir;
  /// The system log's lines.
  std::vector<std::string> log;
  const Fenna::Ptr<Vaultra::EntityManager> em = Fenna::make<Vaultra::EntityManager>();
  Fenna::Ptr<Ip::Helper::DhcpRelay::Agent> agent;

 private:
  struct Device {
    Host::Link link;
    L3::VrfName vrf;
  };

  Fenna::Ptr<KernelNetInfo::Status> kniOf(const L3::VrfName& vrf);
  void removeFromKernelTable(const Device& device);

  Vaultra::StateDocument given_;
  Host::IntfPublisher publisher_{*em, given_};
  std::map<Pelko::IntfId, Device> devices_;
  U32 nextIfIndex_ = 2;
};

}  // namespace Testing
