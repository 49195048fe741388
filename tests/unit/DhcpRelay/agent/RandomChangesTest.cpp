// A seeded random sequence of configuration and kernel changes must leave the agent as a fresh
// start on the final state would find it, with no descriptor or object left over.
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>

#include "platform/runtime/ClockSteps.h"
#include "platform/runtime/Json.h"
#include "tests/unit/support/Rig.h"

namespace {

using Json = nlohmann::json;

// The choices of which each step takes one, at random.
const std::vector<std::vector<std::string>> kAddresses = {
    {},
    {"10.0.0.1/24"},
    {"10.0.0.1/24", "fe80::a/64", "2001:db8:a::1/64"},
    {"10.0.0.1/24", "10.0.9.1/24", "fe80::a/64", "2001:db8:a::1/64", "2001:db8:9::1/64"},
};
const std::vector<const char*> kVrfs = {"default", "red"};
const std::vector<const char*> kRelayedIntfs = {"Vlan10", "Vlan20"};
const std::vector<const char*> kIntfAttributes = {
    R"("serverIp": [])",
    R"("serverIp": [{"ip": "192.0.2.2"}])",
    R"("serverIp": [{"ip": "198.51.100.2", "vrf": "red"}, {"ip": "192.0.2.2"}])",
    R"("serverIp6": [])",
    R"("serverIp6": [{"ip": "2001:db8:f::2"}])",
    R"("serverIp6": [{"ip": "2001:db8:e::2", "vrf": "red"}])",
    R"("route6Install": "off")",
    R"("route6Install": "all")",
    R"("smartRelay": "on")",
    R"("smartRelay": "global")",
    R"("allSubnetsV6": "on")",
    R"("disabledV4": true)",
    R"("disabledV4": false)",
    R"("disabledV6": true)",
    R"("disabledV6": false)",
};
const std::vector<const char*> kDocuments = {
    R"({"ip/helper/dhcprelay/config": {"informationOptOn": true}})",
    R"({"ip/helper/dhcprelay/config": {"informationOptOn": false}})",
    R"({"ip/helper/dhcprelay/config": {"alwaysOn": true}})",
    R"({"ip/helper/dhcprelay/config": {"alwaysOn": false}})",
    R"({"ip/helper/dhcprelay/config": {"clientLinkLayerAddrOptOn": true}})",
    R"({"ip/helper/dhcprelay/config": {"clientLinkLayerAddrOptOn": false}})",
    R"({"ip/helper/dhcprelay/config": {"serverIpGlobal": [{"ip": "192.0.2.3"}]}})",
    R"({"ip/helper/dhcprelay/config": {"serverIpGlobal": []}})",
    R"({"ip/helper/dhcprelay/config": {"serverIp6Global": [{"ip": "2001:db8:f::3"}]}})",
    R"({"ip/helper/dhcprelay/config": {"serverIp6Global": []}})",
    R"({"ip/helper/dhcprelay/config": {"intfConfig": {"Vlan20": null}}})",
    R"({"bridging/dhcpsnooping/config": {"snoopingEnabled": true, "vlan": [10]}})",
    R"({"bridging/dhcpsnooping/config": {"snoopingEnabled": true, "vlan": [10, 20]}})",
    R"({"bridging/dhcpsnooping/config": {"snoopingEnabled": false}})",
    R"({"bridging/dhcpsnooping/dhcp6Config": {"snoopingEnabled": true, "vlan": [20]}})",
    R"({"bridging/dhcpsnooping/dhcp6Config": {"snoopingEnabled": false}})",
    R"({"interface/status/eth/vxlan": {"vtiStatus": {"Vxlan1": {"localVtepAddr": "192.0.2.1",
        "vlanToVniMap": {"10": {"vni": 5010}}}}}})",
    R"({"interface/status/eth/vxlan": {"vtiStatus": {"Vxlan1": null}}})",
};
// What a fresh start is given again, besides the kernel's interfaces.
const std::vector<const char*> kInputPaths = {
    "interface/status/eth/vxlan", "ip/helper/dhcprelay/config", "bridging/dhcpsnooping/config",
    "bridging/dhcpsnooping/dhcp6Config"};
const char* const kSwitch = R"({
  "bridging/config": {"bridgeMacAddr": "02:00:00:00:00:01", "switchIntfConfig": {
    "Ethernet1": {"nativeVlan": 10}, "Ethernet2": {"nativeVlan": 20}}},
  "bridging/vlan/status": {"vlanStatus": {"10": {"vlanPortStatus": ["Ethernet1"]},
                                          "20": {"vlanPortStatus": ["Ethernet2"]}}}})";

struct IntfState {
  std::vector<std::string> addresses;
  std::string vrf = "default";
  bool up = true;
  bool exists = true;
};

std::size_t openDescriptors() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
}

class Switch : public Testing::Rig {
 public:
  void deviceIs(const std::string& name, const IntfState& device) {
    if (!device.exists) {
      if (devices_.erase(name)) intfDel(name);
      return;
    }
    intfIs(name, device.addresses, device.vrf);
    if (link(name).up != device.up) {
      link(name).up = device.up;
      publish(name);
    }
    devices_[name] = device;
  }
  const std::map<std::string, IntfState>& devices() const { return devices_; }

 private:
  std::map<std::string, IntfState> devices_;
};

/// What the agent has made of its inputs. Counters, and the reasons of past failures, are history
/// that a restart forgets on purpose.
struct Effect {
  std::map<std::string, Json> written;
  std::string sockets;

  explicit Effect(Switch& rig) {
    for (const auto& info : Vaultra::statePaths()) {
      if (info.writer != Vaultra::Writer::agent) continue;
      Json json = Json::parse(entityToJson(*rig.em, info.path));
      json.erase("counterStatus");
      // The routes of the database are reconciled once, when the DHCPv6 relay first runs.
      json.erase("pdReconciliation");
      // So is the clock by which allotment times are read, and it is kept with them.
      json.erase("allotmentBootId");
      json.erase("allotmentUtcOffset");
      if (info.path == "ip/helper/dhcprelay/syncReleases") {
        // The same for the releases, read once the DHCPv6 relay first runs.
        json.erase("bootId");
        json.erase("utcOffset");
      }
      if (json.contains("localSyncStatus")) json["localSyncStatus"] = nullptr;
      if (json.contains("vssSubOptUnsupportedServers") &&
          json["vssSubOptUnsupportedServers"] ==
              Json::parse(R"({"serverIp": [], "serverIp6": []})")) {
        json["vssSubOptUnsupportedServers"] = nullptr;  // Made when first needed, and kept.
      }
      if (info.path == "ip/helper/dhcprelay/quonSyncStatus" &&
          !rig.state().dhcpRelayStatus->dhcpRelayRunControlV6()) {
        // What the DHCPv6 relay publishes for prefix-delegation sync outlives a stop of the relay,
        // with the bindings it describes; the next start brings it up to date.
        json.erase("syncIntfVrfBasis");
      }
      if (json.contains("syncIntfVrfBasis")) {
        // An interface that vanishes keeps the VRF it last had, as its bindings do, until it
        // comes back; a fresh start knows no VRF of it.
        for (auto& [intf, basis] : json["syncIntfVrfBasis"].items()) {
          if (!rig.devices().contains(intf)) basis["vrfName"] = nullptr;
        }
      }
      if (info.path == "routing6/vrf/input") {
        // A VRF's route input, once set up, stays so; only its routes are compared.
        for (auto& [vrf, input] : json.items()) {
          input =
              input.is_object() && input.contains("dhcp") ? input["dhcp"]["route"] : Json::object();
        }
      }
      written[std::string(info.path)] = std::move(json);
    }
    for (const char* netNs : {"default", "vrf-red"}) {
      for (const Pelko::Port port : {67, 547}) {
        sockets += fmt::format("{}:{}={} ", netNs, port, rig.network.isBound(netNs, port));
      }
      std::set<std::string> joined;  // The order of the joins is not state.
      for (const U32 ifIndex : rig.network.joined(netNs)) {
        for (const auto& [name, intf] : rig.devices()) {
          if (rig.link(name).device.ifIndex == ifIndex) joined.insert(name);
        }
      }
      sockets += fmt::format("joined {}, ", fmt::join(joined, " "));
    }
    rig.stop();
  }
};

void buildSwitch(Switch& rig) {
  for (const char* port : {"Ethernet1", "Ethernet2"}) rig.deviceIs(port, {});
  rig.deviceIs("Ethernet9", {.addresses = {"192.0.2.1/24", "2001:db8:f::1/64"}});
  rig.deviceIs("Ethernet8", {.addresses = {"198.51.100.1/24", "2001:db8:e::1/64"}, .vrf = "red"});
  rig.set(kSwitch);
}

/// The steps of one seed. Each sets a value outright, so that the steps, taken again, end where
/// they ended the first time.
void change(Switch& rig, unsigned seed) {
  std::mt19937 random(seed);
  const auto pick = [&](const auto& choices) -> const auto& {
    return choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(random)];
  };
  for (int step = 0; step < 200; ++step) {
    switch (random() % 5) {
      case 0:
        rig.deviceIs(pick(kRelayedIntfs), {.addresses = pick(kAddresses),
                                           .vrf = pick(kVrfs),
                                           .up = random() % 4 != 0,
                                           .exists = random() % 4 != 0});
        break;
      case 1:
      case 2:
        rig.configure(fmt::format(R"({{"intfConfig": {{"{}": {{{}}}}}}})", pick(kRelayedIntfs),
                                  pick(kIntfAttributes)));
        break;
      case 3: rig.set(pick(kDocuments)); break;
      case 4: rig.clock.advance(std::uniform_real_distribution<double>(0, 10)(random)); break;
    }
  }
  rig.clock.advance(10);
}

TEST(RandomChangesTest, EndAsAFreshStartOnTheFinalStateWouldBeginAndLeakNothing) {
  {
    // What a first agent opens for the life of the process: the trace ring, the log, the watch of
    // the UTC clock, which the DHCPv6 relay makes when it first runs.
    Vek::clockSteps();
    Switch warmUp;
    buildSwitch(warmUp);
    warmUp.start();
  }
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    const std::size_t nodesBefore = Fenna::Node::liveCount();
    const std::size_t descriptorsBefore = openDescriptors();

    std::optional<Effect> changed;
    std::map<std::string, IntfState> devices;
    std::map<std::string, std::string> inputs;
    {
      Switch rig;
      buildSwitch(rig);
      rig.start();
      change(rig, seed);
      // Some state is made when it is first needed, and kept; the same steps again make no more.
      const std::size_t nodes = Fenna::Node::liveCount(), descriptors = openDescriptors();
      change(rig, seed);
      EXPECT_EQ(Fenna::Node::liveCount(), nodes);
      EXPECT_EQ(openDescriptors(), descriptors);

      devices = rig.devices();
      for (const char* path : kInputPaths) inputs[path] = entityToJson(*rig.em, path);
      changed.emplace(rig);
    }
    EXPECT_EQ(Fenna::Node::liveCount(), nodesBefore);
    EXPECT_EQ(openDescriptors(), descriptorsBefore);

    Switch rig;
    buildSwitch(rig);
    for (const auto& [name, device] : devices) rig.deviceIs(name, device);
    for (const auto& [path, json] : inputs) rig.set(fmt::format(R"({{"{}": {}}})", path, json));
    rig.start();
    rig.clock.advance(10);
    const Effect fresh(rig);
    bool same = changed->sockets == fresh.sockets;
    for (const auto& [path, json] : fresh.written) {
      same = same && changed->written.at(path) == json;
      EXPECT_EQ(changed->written.at(path).dump(1), json.dump(1)) << path;
    }
    EXPECT_EQ(changed->sockets, fresh.sockets);
    if (!same) {
      // The final state, to start from when the steps are too many to follow.
      for (const auto& [path, json] : inputs) fmt::print("final {}: {}\n", path, json);
      for (const auto& [name, device] : devices) {
        fmt::print("final {}: {} in {}{}\n", name, fmt::join(device.addresses, " "), device.vrf,
                   device.up ? "" : ", down");
      }
    }
  }
}

}  // namespace
