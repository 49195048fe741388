// One snooping engine on a small switch, without the managers and the relay around it.
//
//   Ethernet1, Ethernet2   access ports of VLAN 10
//   Ethernet3              trunk of VLANs 10 and 20; 20 is native
//   Ethernet4              access port of VLAN 20
#pragma once

#include <gmock/gmock.h>

#include <functional>

#include "DhcpRelay/snooping/Engine.h"
#include "platform/runtime/Json.h"
#include "tests/unit/support/Rig.h"

namespace Testing {

inline const auto kBridgeMac = parse<Pelko::EthAddr>("02:00:00:00:00:01");
inline const auto kClientMac = parse<Pelko::EthAddr>("02:00:00:00:00:c1");
inline const auto kOtherMac = parse<Pelko::EthAddr>("02:00:00:00:00:99");

using Fenna::Bytes;

inline Bytes operator+(Bytes a, Fenna::ByteView b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes bytesOf(const Pelko::Pkt& pkt) { return Bytes() + pkt.data(); }

inline Bytes tagged(Bytes frame, U16 tci) {
  const Bytes tag{0x81, 0, U8(tci >> 8), U8(tci)};
  frame.insert(frame.begin() + 12, tag.begin(), tag.end());
  return frame;
}

inline Bytes with(Bytes bytes, std::size_t offset, U8 value) {
  bytes.at(offset) = value;
  return bytes;
}

class EngineRig : public testing::Test, public Rig {
 protected:
  /// Frames by port; "Cpu" has what went to a VLAN interface.
  using Sent = std::multimap<std::string, Bytes>;
  using Counts = std::map<std::string, U64>;

  EngineRig() {
    set(R"({
      "bridging/config": {"bridgeMacAddr": "02:00:00:00:00:01", "switchIntfConfig": {
        "Ethernet1": {"nativeVlan": 10}, "Ethernet2": {"nativeVlan": 10},
        "Ethernet3": {"switchportMode": "trunk", "nativeVlan": 20}, "Ethernet4": {"nativeVlan": 20}}},
      "bridging/vlan/status": {"vlanStatus": {
        "10": {"vlanPortStatus": ["Ethernet1", "Ethernet2", "Ethernet3"]},
        "20": {"vlanPortStatus": ["Ethernet3", "Ethernet4"]}}},
      "interface/status/eth/vlan": {"intfStatus": {"Vlan10": {"operStatus": "up"}}},
      "sys/net/status": {"hostname": "leaf1"}})");
    const auto socket = network.openFrames({}, nullptr);
    for (U32 index = 1; index < kPorts.size(); ++index) {
      pams->ethDevPamIs(kPorts[index], Fenna::make<Pelko::EthDevPam>("", index, socket));
    }
    kniRoot_->interfaceByDeviceNameIs("cpu", {.ifIndex = kPorts.size() - 1});
    trapIs(false);
    status->debugCountersIs();
    status->vlanStatusIs(kVlan10);
  }

  Fenna::Ptr<Ip::Helper::DhcpRelay::CounterStatus> relayCounters =
      Fenna::make<Ip::Helper::DhcpRelay::CounterStatus>();

  Bridging::DhcpSnooping::EngineInputs engineInputs() {
    return {.status = status,
            .sharedStatus = sharedStatus,
            .packetQueues = queues,
            .relayCounters = relayCounters,
            .ethDevPamCollection = pams,
            .bridgingConfig = entity<Bridging::Config>("bridging/config"),
            .vlanStatusDir = entity<Bridging::VlanStatusDir>("bridging/vlan/status"),
            .vlanIntfStatusDir = entity<Interface::VlanIntfStatusDir>("interface/status/eth/vlan"),
            .dhcpServerVrfStatus = entity<DhcpServer::VrfStatusDir>("dhcpServer/vrf/status"),
            .dhcpRelayShadowConfig = shadow_,
            .kniRoot = kniRoot_,
            .trapStatus = trap,
            .otherTrapStatus = otherTrap,
            .ipStatus = entity<Ip::Status>("ip/status/"),
            .ip6Status = entity<Ip6::Status>("ip6/status/"),
            .fhrpVrMacStatus =
                entity<Routing::Fhrp::VirtualRouterMacStatus>("routing/fhrp/vrMacStatus"),
            .ownAddresses = Fenna::make<Ip::Helper::DhcpRelay::OwnAddresses>(
                entity<Ip::Status>("ip/status/"), entity<Ip6::Status>("ip6/status/"))};
  }

  void relayOn(const Pelko::IntfId& intf) {
    shadow_->intfConfigIs(intf)->serverIpIs({.ip = ip("198.51.100.2")});
    shadow_->intfConfigIs(intf)->serverIp6Is({.ip = ip("2001:db8:f::2")}, {});
  }

  /// What the switch would leave to the engine: server messages of every port, or only those of
  /// `vlans`, as the trap machine decides (tested on its own).
  void trapIs(bool allServerMessages, std::initializer_list<int> vlans = {}) {
    using Bridging::DhcpSnooping::Trapped;
    trap->allServerMessagesIs(allServerMessages);
    for (U32 index = 1; index + 1 < kPorts.size(); ++index) {
      trap->portIs(kPorts[index],
                   allServerMessages ? Trapped::allMessages : Trapped::clientMessages);
    }
    trap->serverVlanDelAll();
    for (const int vlan : vlans) trap->serverVlanIs(Bridging::VlanId(vlan));
  }

  /// Makes the port one of the bridge of a VLAN's interface, as the kernel has it here.
  void bridgeIs(const Pelko::IntfId& port, const Pelko::IntfId& vlanIntf) {
    constexpr U32 kBridge = 100;
    kniRoot_->interfaceIs(kBridge, {.ifIndex = kBridge, .deviceName = vlanIntf.stringValue()});
    kniRoot_->interfaceByDeviceNameIs(port.stringValue(), {.ifIndex = 99, .master = kBridge});
  }
  void bridgeDel(const Pelko::IntfId& port) {
    kniRoot_->interfaceByDeviceNameDel(port.stringValue());
  }

  /// These two return what the engine has sent.
  Sent capture(const Pelko::IntfId& port, const Bytes& frame) {
    pams->ethDevPam(port)->deliver({.pkt = Fenna::make<Pelko::Pkt>(frame)});
    return sent();
  }
  Sent fromRelay(const Bytes& frame, const Pelko::IntfId& intf = "Vlan10") {
    queues->relayToSnoopingQueueEnq({.packet = Fenna::make<Pelko::Pkt>(frame), .intfId = intf});
    return sent();
  }
  Sent sent() {
    Sent frames;
    for (auto& frame : network.takeFrames()) frames.emplace(kPorts.at(frame.ifIndex), frame.bytes);
    return frames;
  }

  /// The counters that have moved since the last call: the debug counters by their name, those of
  /// VLAN 10 as "10.<name>", and those of its interfaces as "<interface>.<name>".
  Counts counted() {
    std::string text;
    Vaultra::findPath("bridging/dhcpsnooping/status")->schema.write(*status, text);
    resetAllPktCounters(*status);
    resetAllPktDebugCounters(*status);

    Counts counts;
    const auto add = [&](const std::string& prefix, const Vek::Json& counters) {
      for (const auto& [name, value] : counters.items()) {
        if (name.starts_with("re") && value != 0) counts[prefix + name] = value;
      }
    };
    auto json = Vek::Json::parse(text);
    add("", json["debugCounters"]);
    add("10.", json["vlanStatus"]["10"]);
    for (const auto& intf : json["vlanStatus"]["10"]["counterIntfStatus"].items()) {
      add(intf.key() + ".", intf.value());
    }
    return counts;
  }

  /// Hands the frame to `deliver` with each of its bytes spoilt in turn, and asks `isWhole` of
  /// everything that leaves, for a port or (`queued`) for the relay.
  void spoilEachByte(const Bytes& frame, const std::function<Sent(const Bytes&)>& deliver,
                     const std::function<bool(const Bytes&, bool queued)>& isWhole) {
    for (std::size_t at = 0; at < frame.size(); ++at) {
      for (const U8 value : {U8(0), U8(0xff), U8(frame[at] ^ 1)}) {
        SCOPED_TRACE(fmt::format("byte {} := {:#x}", at, value));
        for (const auto& [port, out] : deliver(with(frame, at, value))) {
          EXPECT_TRUE(isWhole(out, false)) << port << ": " << Vek::toHex(out);
        }
        while (const auto record = queues->snoopingToRelayQueueDeq()) {
          EXPECT_TRUE(isWhole(bytesOf(*record.packet), true)) << Vek::toHex(record.packet->data());
        }
      }
    }
    // A name in a spoilt option must not become a counter.
    for (const Pelko::IntfId& intf : status->vlanStatus(kVlan10)->counterIntfStatus().keys()) {
      EXPECT_TRUE(intf == "Vlan10" || std::ranges::count(kPorts, intf.stringValue()) == 1)
          << intf.stringValue();
    }
  }

  static Counts replyDroppedForItsOption() {
    return {{"responsesReceived", 1}, {"responsesDropInfoOptErr", 1}, {"10.repliesReceived", 1},
            {"10.repliesDropped", 1}, {"Vlan10.repliesReceived", 1},  {"Vlan10.repliesDropped", 1}};
  }

  const Bridging::VlanId kVlan10{10};
  const Fenna::Ptr<Bridging::DhcpSnooping::Status> status =
      Fenna::make<Bridging::DhcpSnooping::Status>();
  /// The family's shared status.
  const Fenna::Ptr<Bridging::DhcpSnooping::Status> sharedStatus =
      Fenna::make<Bridging::DhcpSnooping::Status>();
  const Fenna::Ptr<Ip::Helper::DhcpRelay::DhcpPacketQueues> queues =
      Fenna::make<Ip::Helper::DhcpRelay::DhcpPacketQueues>("queues");
  const Fenna::Ptr<Interface::EthDevPamCollection> pams =
      Fenna::make<Interface::EthDevPamCollection>();
  /// What the switch leaves to the engine; at first, every port's server messages.
  const Fenna::Ptr<Bridging::DhcpSnooping::TrapStatus> trap =
      Fenna::make<Bridging::DhcpSnooping::TrapStatus>();
  /// The other family's; at first, it captures no port.
  const Fenna::Ptr<Bridging::DhcpSnooping::TrapStatus> otherTrap =
      Fenna::make<Bridging::DhcpSnooping::TrapStatus>();

 private:
  /// By device index.
  static constexpr std::array kPorts{"", "Ethernet1", "Ethernet2", "Ethernet3", "Ethernet4", "Cpu"};

  Fenna::Ptr<Ip::Helper::DhcpRelay::ShadowConfig> shadow_ =
      Fenna::make<Ip::Helper::DhcpRelay::ShadowConfig>();
  Fenna::Ptr<KernelNetInfo::Root> kniRoot_ = Fenna::make<KernelNetInfo::Root>();
};

}  // namespace Testing
