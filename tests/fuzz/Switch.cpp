#include "tests/fuzz/Switch.h"

#include <charconv>
#include <filesystem>

#include "DhcpRelay/subnets/ClientStates.h"
#include "platform/net/Headers.h"
#include "platform/net/VxlanHdr.h"
#include "platform/runtime/Trace.h"
#include "platform/services/Journal.h"
#include "platform/services/StateDocument.h"
#include "platform/types/DhcpRelayConfig.h"
#include "platform/types/DhcpRelayStatus.h"
#include "platform/types/DhcpSnooping.h"
#include "platform/types/Routing.h"

namespace Fuzz {
namespace {

using namespace Pelko;

/// The agent's files and its trace ring go to memory, before the first rig makes its
/// directories: the agent syncs each file that it writes, which on a disk would take most of an
/// input's time, and what is fuzzed is what the agent does, not the disk.
[[maybe_unused]] const bool kFilesInMemory = std::filesystem::is_directory("/dev/shm") &&
                                             ::setenv("TMPDIR", "/dev/shm", /*overwrite=*/0) == 0;
using Testing::ip, Testing::parse;

/// Longer than the agent remembers a client that has gone silent (but for its bindings): the state
/// of smart relay, the longest kept, outlives the frames and requests that wait for each other.
constexpr Fenna::Duration kForgetting =
    Ip::Helper::DhcpRelay::ClientStates<
        Traits::IPv4, Ip::Helper::DhcpRelay::AllSubnetsState<Traits::IPv4>>::kExpiryTime +
    1;

constexpr EthAddr kClientMac{{{2, 0, 0, 0, 0, 0xc1}}};
constexpr EthAddr kRemoteVtepMac{{{2, 0, 0, 0, 0, 0x77}}};

const char* const kSwitch = R"({
  "ip/helper/dhcprelay/config": {
    "informationOptOn": true, "circuitIdOptOn": true, "vendorSpecificSubOptOn": true,
    "clientLinkLayerAddrOptOn": true, "remoteIdEncodingFormat": "%m:%h:%p", "tunnelReply": true,
    "intfConfig": {
      "Vlan10": {"serverIp": [{"ip": "192.0.2.2"}], "serverIp6": [{"ip": "2001:db8:f::2"}],
                 "route6Install": "all"},
      "Vlan20": {"serverIp": [{"ip": "192.0.2.2"}, {"ip": "198.51.100.2", "vrf": "red"}],
                 "serverIp6": [{"ip": "2001:db8:f::2"}, {"ip": "2001:db8:e::2", "vrf": "red"}],
                 "route6Install": "all", "smartRelay": "on", "allSubnetsV6": "on"}
    }
  },
  "bridging/config": {"bridgeMacAddr": "02:00:00:00:00:01", "switchIntfConfig": {
    "Ethernet1": {"nativeVlan": 10}, "Ethernet3": {"switchportMode": "trunk", "nativeVlan": 20}}},
  "bridging/vlan/status": {"vlanStatus": {"10": {"vlanPortStatus": ["Ethernet1", "Ethernet3"]}}},
  "bridging/dhcpsnooping/config": {
    "snoopingEnabled": true, "informationOptionEnabled": true, "vlan": [10]},
  "bridging/dhcpsnooping/dhcp6Config": {
    "snoopingEnabled": true, "remoteIdOptionEnabled": true, "vlan": [10]},
  "interface/status/eth/vxlan": {"vtiStatus": {"Vxlan1": {
    "localVtepAddr": "192.0.2.1", "vArpVtepAddr": "192.0.2.100",
    "vlanToVniMap": {"10": {"vni": 5010}, "20": {"vni": 5020}}}}},
  "sys/net/status": {"hostname": "leaf1"}
})";

}  // namespace

std::vector<Record> records(Fenna::ByteView input, std::initializer_list<Road> roads) {
  std::vector<Record> result;
  while (input.size() >= 3) {
    const Road road = roads.begin()[input[0] % roads.size()];
    const std::size_t length = std::min<std::size_t>(input[1] << 8 | input[2], input.size() - 3);
    result.push_back({road, input.subspan(3, length)});
    input = input.subspan(3 + length);
  }
  return result;
}

Fenna::Bytes wrap(Fenna::ByteView message) {
  if (message.empty()) return {};
  const U8 kind = message[0];
  const bool fromServer = kind & 2;
  const auto pkt = Fenna::make<Pkt>(message.subspan(1));
  if (kind & 1) {
    encapsulate(*pkt, UdpFrame<Ip6Addr>{.srcMac = kClientMac,
                                        .dstMac = parse<EthAddr>("33:33:00:01:00:02"),
                                        .src = parse<Ip6Addr>("fe80::c1"),
                                        .dst = parse<Ip6Addr>("ff02::1:2"),
                                        .srcPort = Port(fromServer ? 547 : 546),
                                        .dstPort = Port(fromServer ? 546 : 547),
                                        .ttl = 1});
  } else {
    encapsulate(*pkt, UdpFrame<IpAddr>{.srcMac = kClientMac,
                                       .dstMac = EthAddr::broadcast(),
                                       .dst = parse<IpAddr>("255.255.255.255"),
                                       .srcPort = Port(fromServer ? 67 : 68),
                                       .dstPort = Port(fromServer ? 68 : 67),
                                       .ttl = 64});
  }
  return {pkt->data().begin(), pkt->data().end()};
}

namespace {

/// A client's frame, as a remote endpoint tunnels it to this one, in VNI 5020 (VLAN 20), and as
/// the host hands it over: tagged with the type that marks a trapped frame.
Fenna::Bytes tunnel(Fenna::ByteView message) {
  const auto pkt = Fenna::make<Pkt>(wrap(message));
  pkt->pushHeader<VxlanHdr>() = {.flags = 0x08, .vniAndReserved = 5020 << 8};
  encapsulate(*pkt, UdpFrame<IpAddr>{.srcMac = kRemoteVtepMac,
                                     .src = parse<IpAddr>("192.0.2.7"),
                                     .dst = parse<IpAddr>("192.0.2.1"),
                                     .srcPort = 50000,
                                     .dstPort = 4789,
                                     .ttl = 64});
  insertVlanTag(*pkt, 0, kEthTypeVxlanTrap);
  return {pkt->data().begin(), pkt->data().end()};
}

/// The options of a DHCPv4 message, or of a DHCPv6 one from `offset`, as (code, whole option).
std::vector<std::pair<unsigned, Fenna::ByteView>> optionsOf(Fenna::ByteView bytes, bool v6) {
  std::vector<std::pair<unsigned, Fenna::ByteView>> options;
  const std::size_t head = v6 ? 4 : 2;
  while (bytes.size() >= head) {
    const unsigned code = v6 ? bytes[0] << 8 | bytes[1] : bytes[0];
    if (!v6 && (code == 0 || code == 255)) {
      bytes = bytes.subspan(1);
      continue;
    }
    const std::size_t length = head + (v6 ? bytes[2] << 8 | bytes[3] : bytes[1]);
    if (length > bytes.size()) break;
    options.emplace_back(code, bytes.first(length));
    bytes = bytes.subspan(length);
  }
  return options;
}

}  // namespace

Fenna::Bytes echo(Fenna::ByteView relayed, bool v6, Fenna::ByteView answer) {
  constexpr std::size_t kBootpBytes = 240, kRelayHeaderBytes = 34;
  Fenna::Bytes reply;
  const auto append = [&](Fenna::ByteView bytes) {
    reply.insert(reply.end(), bytes.begin(), bytes.end());
  };
  if (!v6) {
    if (relayed.size() < kBootpBytes) return {};
    append(relayed.first(kBootpBytes));
    reply[0] = 2;
    append(answer);
    for (const auto& [code, option] : optionsOf(relayed.subspan(kBootpBytes), false)) {
      if (code == 82) append(option);
    }
    reply.push_back(255);
    return reply;
  }
  if (relayed.size() < kRelayHeaderBytes) return {};
  append(relayed.first(kRelayHeaderBytes));
  reply[0] = 13;
  append(Fenna::Bytes{0, 9, U8(answer.size() >> 8), U8(answer.size())});
  append(answer);
  for (const auto& [code, option] : optionsOf(relayed.subspan(kRelayHeaderBytes), true)) {
    if (code != 9) append(option);
  }
  return reply;
}

Switch::Switch(std::string_view journal, bool started) {
  (void)Vaultra::replayJournal(journal, *em);  // Damage is reported, and left out.
  ethernet1 = intfIs("Ethernet1");
  ethernet3 = intfIs("Ethernet3");
  vlan10 = intfIs("Vlan10", {"10.0.0.1/24", "fe80::a/64", "2001:db8:a::1/64"});
  vlan20 = intfIs("Vlan20", {"10.0.1.1/24", "10.0.2.1/24", "fe80::b/64", "2001:db8:b::1/64",
                             "2001:db8:c::1/64"});
  uplink = intfIs("Ethernet9", {"192.0.2.1/24", "2001:db8:f::1/64"});
  redUplink = intfIs("Ethernet8", {"198.51.100.1/24", "2001:db8:e::1/64"}, "red");
  vxlan = intfIs("vxlan");
  cpu = intfIs("cpu");
  set(kSwitch);
  settled_ = {.config = entity<Ip::Helper::DhcpRelay::Config>("ip/helper/dhcprelay/config"),
              .relayCounters =
                  entity<Ip::Helper::DhcpRelay::CounterConfig>("ip/helper/dhcprelay/counterConfig"),
              .snoopingCounters = {entity<Bridging::DhcpSnooping::CounterConfig>(
                                       "bridging/dhcpsnooping/counterConfig"),
                                   entity<Bridging::DhcpSnooping::CounterConfig>(
                                       "bridging/dhcpsnooping/dhcp6CounterConfig")},
              .status = entity<Ip::Helper::DhcpRelay::Status>("ip/helper/dhcprelay/status"),
              .routeInputs = entity<Vek::Dir<Routing::VrfRouteInputs>>("routing6/vrf/input")};
  startTime_ = clock.monotonic();
  if (!started) return;
  start();
  // A journal makes each start its own; without one, every start traces the same.
  if (journal.empty()) formatted_ = Zipmark::lastSerial();
}

void Switch::finish() {
  const bool show = std::getenv("FUZZ_SHOW");
  if (show) fmt::print(stderr, "status: {}\n", get("ip/helper/dhcprelay/status"));
  stop();
  if (Zipmark::lastSerial() == 0) throw std::logic_error("nothing was traced");
  formatTraces();
  Zipmark::close();
  formatted_ = 0;  // The next start maps a new ring.
  // To see what an input does: FUZZ_SHOW=1 build/sanitize/fuzz/fuzz-dhcp4 FILE
  if (show) {
    for (const std::string& line : log) fmt::print(stderr, "log: {}\n", line);
    fmt::print(stderr, "{}", Zipmark::read());
  }
}

void Switch::crashedWith(std::string_view journal) {
  if (agent) throw std::logic_error("the agent runs");
  std::string none;
  for (const Vaultra::PathInfo& info : Vaultra::statePaths()) {
    if (info.writer == Vaultra::Writer::agent) none.append(info.path).append(" null\n");
  }
  if (const auto damage = Vaultra::replayJournal(none, *em)) throw std::logic_error(damage->what);
  for (const auto& file : std::filesystem::directory_iterator(persistDir.path())) {
    std::filesystem::remove_all(file.path());
  }
  clock.rewind(startTime_);
  relayed_.reset();
  log.clear();
  network.takeDatagrams();
  network.takeFrames();
  (void)Vaultra::replayJournal(journal, *em);  // Damage is reported, and left out.
}

bool Switch::settle() {
  clearAll();
  return quieten();
}

void Switch::clearAll() {
  const auto& [config, relayCounters, snoopingCounters] =
      std::tie(settled_.config, settled_.relayCounters, settled_.snoopingCounters);
  // A command runs when its trigger changes. With fixed triggers, each ends at 1, so that every
  // input finds the same values, which it may set too.
  const auto trigger = [this](auto current, const auto& set) {
    if (!fixedTriggers) return set(current + 1);
    if (current == 1) set(2);
    set(1);
  };
  config->clearThisPrefixBindingVrfIs("all");
  trigger(config->clearPrefixBinding(),
          [&](unsigned value) { config->clearPrefixBindingIs(U8(value % 256 ? value : 1)); });
  // Counts start again from zero, since a count that is zero stays there.
  trigger(relayCounters->resetAllCountersRequest(),
          [&](auto value) { relayCounters->resetAllCountersRequestIs(value); });
  for (const auto& counters : snoopingCounters) {
    trigger(counters->resetCountersRequest(),
            [&](double value) { counters->resetCountersRequestIs(value); });
    trigger(counters->resetDebugCountersRequest(),
            [&](double value) { counters->resetDebugCountersRequestIs(value); });
  }
}

bool Switch::quieten() {
  relayed_.reset();
  const auto& [status, routeInputs] = std::tie(settled_.status, settled_.routeInputs);
  // What the agent keeps of a client that has gone silent, it forgets by then.
  clock.advance(forgetting);
  network.takeDatagrams();
  network.takeFrames();
  for (const auto& [intf, member] : status->intfStatus()) {
    if (!member->prefixBinding().empty()) return false;
  }
  for (const char* vrf : {"default", "red"}) {
    const auto vrfInputs = routeInputs->entity(vrf);
    const auto input = vrfInputs ? vrfInputs->entity(Routing::kDhcpInputName) : nullptr;
    if (input && !input->route().empty()) return false;
  }
  return true;
}

void Switch::formatTraces() {
  (void)Zipmark::readSince(formatted_);
  formatted_ = Zipmark::lastSerial();
}

U64 Switch::takeDigest() { return std::exchange(digest_, kDigestStart); }

std::unique_ptr<Switch>& kept() {
  // Never destroyed: an input may make statics that the agent uses, and they go at exit.
  static auto& rig = *new std::unique_ptr<Switch>;
  // Its directory goes all the same.
  [[maybe_unused]] static const int removal = std::atexit([] {
    if (rig) std::filesystem::remove_all(rig->persistDir.path());
  });
  if (!rig) rig = std::make_unique<Switch>();
  return rig;
}

namespace {

/// `json` with each time in it as seconds before now, and each offset of UTC from the monotonic
/// clock as its difference from today's: an agent that has run longer, or on another day, writes
/// the same state with other times.
std::string sinceNow(std::string_view json, Fenna::Duration monotonic, Fenna::Duration utc) {
  std::string result;
  std::size_t done = 0;
  const auto keyAt = [&](std::size_t from) {
    const std::size_t time = json.find("Time\":", from), offset = json.find("UtcOffset\":", from);
    return time < offset ? std::pair(time, std::string_view("Time\":"))
                         : std::pair(offset, std::string_view("UtcOffset\":"));
  };
  for (auto [found, key] = keyAt(0); found != std::string_view::npos;
       std::tie(found, key) = keyAt(done)) {
    const std::size_t number = found + key.size();
    double value = 0;
    const auto [end, error] =
        std::from_chars(json.data() + number, json.data() + json.size(), value);
    const auto next = std::size_t(end - json.data());
    result.append(json.substr(done, number - done));
    if (error != std::errc() || value == 0) {
      result.append(json.substr(number, next - number));
    } else if (key.starts_with("Utc")) {
      result += fmt::format("{}", value - (utc - monotonic));
    } else {
      result += fmt::format("{}", value - (value > utc / 2 ? utc : monotonic));
    }
    done = std::max(next, number);
  }
  result.append(json.substr(done));
  return result;
}

}  // namespace

std::string Switch::stateOf(const Vaultra::PathInfo& info, const Vek::Entity& entity) const {
  return std::string(info.path)
      .append(sinceNow(Vaultra::entityToJson(info, entity), clock.monotonic(), clock.utc()))
      .append(1, '\n');
}

std::string Switch::stateOf(const Vaultra::PathInfo& info) const {
  const auto entity = em->entity(info.path);
  return entity ? stateOf(info, *entity) : std::string();
}

std::string Switch::agentState() const {
  std::string state;
  for (const Vaultra::PathInfo& info : Vaultra::statePaths()) {
    if (info.writer == Vaultra::Writer::agent) state.append(stateOf(info));
  }
  return state;
}

void Switch::keepStarted(bool clockStill) {
  watches_.clear();
  started_.clear();
  for (const Vaultra::PathInfo& info : Vaultra::statePaths()) {
    if (info.writer != Vaultra::Writer::agent) continue;
    // An entity, once there, stays at its path while the database lives.
    Written& written = started_.emplace_back(Written{info, em->entity(info.path), stateOf(info)});
    if (!clockStill || !written.entity) {
      written.changed = true;
      continue;
    }
    watches_.emplace_back(em->changes(info.path), [&written] { written.changed = true; });
  }
}

bool Switch::asStarted(bool clockStill) {
  for (const Written& written : started_) {
    if ((!clockStill || written.changed) &&
        (written.entity ? stateOf(written.info, *written.entity) : stateOf(written.info)) !=
            written.json) {
      return false;  // What changed stays marked, to be compared again.
    }
  }
  for (Written& written : started_) written.changed = !written.entity;
  return true;
}

void runSettled(const std::function<bool(Switch&)>& input, Settling settling) {
  std::unique_ptr<Switch>& rig = kept();
  const bool wholeState = settling.wholeState;
  rig->fixedTriggers = wholeState;
  rig->forgetting = settling.clockStill ? 0 : kForgetting;
  if (wholeState && rig->started_.empty()) {
    (void)rig->settle();
    rig->keepStarted(settling.clockStill);
  }
  bool settled = input(*rig);
  // The first agent goes after its first input, so that its teardown is reached too.
  static bool tornDown = false;
  if (wholeState && settling.clockStill && settled && tornDown) {
    // All that the input set off happens within its run. The commands clear what it left; an
    // input that left the agent as it started gives them nothing to clear, and they are not
    // sent.
    settled = (rig->quieten() && rig->asStarted(true)) || (rig->settle() && rig->asStarted(true));
  } else {
    // All that the input set off happens within its run, so that a fault is found by the input
    // that caused it, alone as among others.
    settled = rig->settle() && settled;
    settled = std::exchange(tornDown, true) && settled;
    if (settled && wholeState) settled = rig->asStarted(settling.clockStill);
  }
  // The log leaves out lines past a few in a window of time, which with the clock still never
  // ends.
  if (!settling.clockStill) {
    for (const std::string& line : rig->log) rig->mix(line);
  }
  // To check that an input does the same alone and after others: FUZZ_DIGEST=1 ... FILE...
  if (std::getenv("FUZZ_DIGEST")) fmt::print(stderr, "digest {:016x}\n", rig->takeDigest());
  rig->takeDigest();
  if (settled && !std::getenv("FUZZ_SHOW")) {
    // Else every input would leave more memory taken than it found, and the fuzzer, which looks
    // for a leak after each such input, would take most of the time.
    rig->log.clear();
    return rig->formatTraces();
  }
  rig->finish();
  rig = nullptr;
}

void run(Fenna::ByteView input, std::initializer_list<Road> roads) {
  runSettled([&](Switch& rig) {
    for (const Record& record : records(input, roads)) rig.deliver(record);
    return true;
  });
}

void Switch::deliver(const Record& record) {
  const Fenna::ByteView bytes = record.bytes;
  const auto udp = [&](U32 ifIndex, const IpGenAddr& src, const IpGenAddr& dst, Port port) {
    network.receive({.ifIndex = ifIndex, .src = src, .dst = dst, .port = port}, bytes);
  };
  // Parsed once: each input takes a few roads, and parsing them is no part of the agent.
  static const IpGenAddr any = ip("0.0.0.0"), broadcast = ip("255.255.255.255"),
                         server = ip("192.0.2.2"), vlan20Address = ip("10.0.1.1"),
                         client6 = ip("fe80::c"), servers6 = ip("ff02::1:2"),
                         server6 = ip("2001:db8:f::2"), uplink6 = ip("2001:db8:f::1");
  switch (record.road) {
    case Road::clientV4: udp(vlan20, any, broadcast, 67); break;
    case Road::serverV4: udp(uplink, server, vlan20Address, 67); break;
    case Road::clientV6: udp(vlan20, client6, servers6, 547); break;
    case Road::serverV6: udp(uplink, server6, uplink6, 547); break;
    case Road::clientFrame: network.receiveFrame(vlan20, bytes); break;
    case Road::accessPort: network.receiveFrame(ethernet1, bytes); break;
    case Road::trunkPort: network.receiveFrame(ethernet3, bytes); break;
    case Road::wrappedPort: network.receiveFrame(ethernet1, wrap(bytes)); break;
    case Road::vxlanFrame: network.receiveFrame(vxlan, bytes); break;
    case Road::wrappedVxlan: network.receiveFrame(vxlan, tunnel(bytes)); break;
    case Road::serverEcho:
      if (relayed_) {
        const auto& [netNs, envelope, payload, tos, ttl] = *relayed_;
        const bool v6 = !envelope.dst.isV4();
        network.receive(
            {.netNs = netNs,
             .ifIndex = netNs == Pelko::NamespaceName::defaultNamespace() ? uplink : redUplink,
             .src = envelope.dst,
             .dst = envelope.src,
             .port = Port(v6 ? 547 : 67)},
            echo(payload, v6, bytes));
      }
      break;
    case Road::clock: clock.advance(bytes.empty() ? 0 : bytes[0]); break;
  }
  clock.advance(0);
  takeSent();
}

bool digesting() {
  static const bool digests = std::getenv("FUZZ_DIGEST");
  return digests;
}

void Switch::mix(Fenna::ByteView bytes) {
  if (!digesting()) return;
  for (const U8 byte : bytes) digest_ = (digest_ ^ byte) * 0x100000001b3;
}

void Switch::takeSent() {
  for (auto& datagram : network.takeDatagrams()) {
    mix(datagram.envelope.dst.bytes());
    mix(datagram.payload);
    if (datagram.envelope.port == 67 || datagram.envelope.port == 547)
      relayed_ = std::move(datagram);
  }
  for (const auto& frame : network.takeFrames()) {
    mix({reinterpret_cast<const U8*>(&frame.ifIndex), sizeof frame.ifIndex});
    mix(frame.bytes);
  }
}

}  // namespace Fuzz
