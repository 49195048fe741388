/*
 * Keeps a simulated switch in one state database that the tests and the agent share. Configuration
 * enters as JSON documents, while interfaces and VRFs are written as the entities a host would
 * publish, with matching routes in the fake network. Each document applied ends with the clock
 * advancing by zero, which runs deferred work without moving time. Interfaces create their VRF on
 * demand, so a test need not make one first.
 */
#include "tests/unit/support/Rig.h"

#include <filesystem>

#include "platform/runtime/Json.h"
#include "platform/runtime/Log.h"
#include "platform/runtime/Trace.h"
#include "platform/services/Journal.h"
#include "platform/services/Toggles.h"

namespace Testing {

namespace fs = std::filesystem;

TemporaryDirectory::TemporaryDirectory() : path_(fs::temp_directory_path() / "dhcp-relay-XXXXXX") {
  // mkdtemp overwrites the X's in place, so path_ then holds the name of the real directory.
  if (!mkdtemp(path_.data())) throw Vek::Errno(path_);
}

TemporaryDirectory::~TemporaryDirectory() { fs::remove_all(path_); }

Rig::Rig() {
  // The assignment also puts every setting not named here back to its default, so none leaks from
  // one test to the next.
  AgentBase::settings() = {.persistDir = persistDir.path()};
  Flipset::directoryIs("");
  // The agent traces as it does in service, but into a ring that the next test replaces.
  static const TemporaryDirectory traceDir;
  Zipmark::directoryIs(traceDir.path());
  Vek::logSinkIs([this](const std::string& line) { log.push_back(line); });
  vrfIs(L3::VrfName::defaultVrf());
}

// The agent goes first, while its last log lines still have a sink; the sink goes next, because it
// captures this and writes to a member.
Rig::~Rig() {
  stop();
  Vek::logSinkIs(nullptr);
}

void Rig::start() {
  agent = Fenna::make<Ip::Helper::DhcpRelay::Agent>("DhcpRelay");
  agent->start(em);
  clock.advance(0);
}

// Database and directory are both captured before stop(), since a teardown may alter either, and
// are put back after it.
void Rig::crash() {
  std::string journal;
  for (const auto& info : Vaultra::statePaths()) {
    if (info.writer != Vaultra::Writer::agent) continue;
    // The null line comes before the entity's snapshot, so the replay meets the reset first and
    // the contents after it.
    journal += fmt::format("{} null\n", info.path);
    em->changes(info.path).snapshot(
        [&](std::string_view change) { journal += fmt::format("{} {}\n", info.path, change); });
  }
  const TemporaryDirectory saved;
  fs::copy(persistDir.path(), saved.path());

  stop();

  // This removes the directory itself too; the copy makes it again under the same path, which
  // persistDir still owns.
  fs::remove_all(persistDir.path());
  fs::copy(saved.path(), persistDir.path());
  if (const auto damage = Vaultra::replayJournal(journal, *em))
    throw std::logic_error(damage->what);
}

void Rig::set(std::string_view document) {
  const Vaultra::StateDocument parsed(document);
  given_.rememberMirrored(parsed);
  parsed.applyTo(*em);
  clock.advance(0);
}

void Rig::configure(std::string_view patch) {
  set(fmt::format(R"({{"ip/helper/dhcprelay/config": {}}})", patch));
}

std::string Rig::get(std::string_view path) {
  // One stamp goes to all three counter configurations, and set() runs the resulting updates
  // before the entity is read.
  clock.advance(0.001);  // A request must be newer than the last publication.
  set(fmt::format(R"({{"ip/helper/dhcprelay/counterConfig": {0},
                       "bridging/dhcpsnooping/counterConfig": {0},
                       "bridging/dhcpsnooping/dhcp6CounterConfig": {0}}})",
                  fmt::format(R"({{"counterUpdateRequestTime": {}}})", clock.monotonic())));
  return entityToJson(*em, path);
}

Rig::Traced Rig::tracedBy(const std::function<void()>& exchange) {
  const auto count = [] {
    Traced traced{.ring = Zipmark::read()};
    const std::string& ring = traced.ring;
    for (std::size_t line = 0; line < ring.size(); line = ring.find('\n', line) + 1) {
      // A record's line begins with its date; a dump's lines, with bytes in hexadecimal.
      if (ring.compare(line, 2, "20") == 0 && ring.compare(line + 4, 1, "-") == 0) {
        ++traced.records;
      } else if (ring[line] != '\n') {
        ++traced.dumpLines;
      }
    }
    return traced;
  };
  exchange();
  const Traced before = count();
  exchange();
  Traced after = count();
  // With 12 records after the first run and 17 after the second, the result is 5; the ring itself
  // is returned whole.
  after.records -= before.records;
  after.dumpLines -= before.dumpLines;
  return after;
}

// A VRF "red" gets "vrf-red". Repeated calls write the same values, so callers use this simply to
// look up the namespace.
Pelko::NamespaceName Rig::vrfIs(const L3::VrfName& vrf) {
  const Pelko::NamespaceName netNs =
      vrf.isDefault() ? Pelko::NamespaceName::defaultNamespace() : "vrf-" + vrf.stringValue();
  publisher_.vrfIs(vrf);
  entity<Vek::Dir<Routing::VrfRouteInputs>>("routing6/vrf/input")->entityIs(vrf.stringValue());
  const auto status = entity<Ip::AllVrfStatusLocal>("ip/vrf/status/local")->vrfIs(vrf);
  status->networkNamespaceIs(netNs);
  // Set last, so that the namespace is already in place when the VRF turns active.
  status->stateIs(Ip::VrfState::active);
  return netNs;
}

Fenna::Ptr<KernelNetInfo::Status> Rig::kniOf(const L3::VrfName& vrf) {
  return em->mount<KernelNetInfo::Status>(KernelNetInfo::pathOf(vrfIs(vrf)));
}

U32 Rig::intfIs(const Pelko::IntfId& intf, const std::vector<std::string>& addresses,
                const L3::VrfName& vrf) {
  const auto [entry, isNew] = devices_.try_emplace(intf);
  Device& device = entry->second;
  if (isNew) {
    const U32 ifIndex = nextIfIndex_++;
    // Index 258 gives 02:00:00:00:01:02; the leading 2 marks a locally administered unicast
    // address.
    const Pelko::EthAddr mac{{{2, 0, 0, 0, U8(ifIndex >> 8), U8(ifIndex)}}};
    device.link = {.device = {ifIndex, intf.stringValue(), mac}, .up = true};
  } else if (device.vrf != vrf) {
    // Must run before device.vrf changes, because the old VRF selects the table to clean.
    removeFromKernelTable(device);
  }
  device.vrf = vrf;
  device.link.addresses.clear();
  device.link.addresses6.clear();
  for (const std::string& text : addresses) {
    if (const auto v4 = Pelko::IpAddrWithMask::parse(text)) {
      device.link.addresses.push_back({*v4});
    } else {
      device.link.addresses6[parse<Pelko::Ip6AddrWithMask>(text)] = {};
    }
    network.routeIs(text, device.link.device.ifIndex, vrfIs(vrf));
  }
  publish(intf);
  return device.link.device.ifIndex;
}

void Rig::publish(const Pelko::IntfId& intf) {
  const Device& device = devices_.at(intf);
  const auto kni = kniOf(device.vrf);
  kni->interfaceIs(device.link.device.ifIndex, device.link.device);
  kni->interfaceByDeviceNameIs(intf.stringValue(), device.link.device);
  publisher_.publish(intf, device.link, device.vrf, vrfIs(device.vrf));
}

void Rig::intfDel(const Pelko::IntfId& intf) {
  removeFromKernelTable(devices_.at(intf));
  publisher_.withdraw(intf);
  // Erased last, as the steps above still need the device. The same name made again gets a new
  // index.
  devices_.erase(intf);
}

void Rig::removeFromKernelTable(const Device& device) {
  const auto kni = kniOf(device.vrf);
  kni->interfaceDel(device.link.device.ifIndex);
  kni->interfaceByDeviceNameDel(device.link.device.deviceName);
}

}  // namespace Testing
