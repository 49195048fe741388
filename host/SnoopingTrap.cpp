#include "host/SnoopingTrap.h"

namespace Host {

namespace Snooping = Bridging::DhcpSnooping;

struct SnoopingTrap::Family {
  std::string_view trapPath;
  std::string_view statusPath;
  std::string_view hardwarePath;
  BridgeFilter clientMessages;
  BridgeFilter serverMessages;
  /// Those of the VLANs whose server messages the agent takes from every port: with their tags,
  /// or untagged on the ports of their bridges, whatever VLAN the port says is native.
  BridgeFilter taggedServerMessages;
  BridgeFilter untaggedServerMessages;
  /// Every message that the trap cannot judge, which the agent takes from every captured port and
  /// drops unless it takes it anyway: behind a stack of tags, or the tag of a VLAN that the port
  /// does not carry.
  BridgeFilter stackedMessages;
  BridgeFilter foreignMessages;
  /// Every packet of the family that the kernel reads, behind no tag or one that it takes off, but
  /// whose UDP header it cannot find; dropped like those, whatever its ports.
  BridgeFilter unreadableMessages;
  /// Client messages of a snooped VLAN, which would leave by a captured port: with its tag, or
  /// untagged on the ports of its bridge.
  BridgeFilter leavingClientMessages;
  BridgeFilter leavingUntaggedClientMessages;
};

namespace {

constexpr const char* kSlice = "nftables";

BridgeFilter dropEverywhere(std::string name, const std::vector<std::string>& matches,
                            BridgeFilter::Tags tags = BridgeFilter::Tags::any,
                            bool leaving = false) {
  return {.name = std::move(name),
          .forward = matches,
          .input = matches,
          .tags = tags,
          .leaving = leaving};
}

BridgeFilter leavingOnly(std::string name, const std::vector<std::string>& matches,
                         BridgeFilter::Tags tags) {
  return {.name = std::move(name),
          .forward = matches,
          .tags = tags,
          .arriving = false,
          .leaving = true};
}

// The trap must hold what the capture filters pass, and no more, where it judges a frame; where it
// cannot, it holds every frame that may be DHCP, and the capture passes those too. Offsets are in
// bits.
//
// Behind no tag, or one that the kernel has taken off (0x8100 or 0x88a8), the kernel reads the IP
// header: most offsets are still raw, because the kernel finds no transport header in a truncated
// packet, but it does find one behind IP options and IPv6 extension headers, which a raw offset
// cannot. Where it finds none there, because the packet is cut short or its chain of headers is
// broken, no rule can read the ports, and the packet is taken whatever they are (`unreadable`).
// Behind any other tag, or more than one, the kernel reads nothing: the frame is read at raw
// offsets as it stands on the wire, and what they cannot tell apart is taken.

/// `fragment` tests the flags and fragment offset, `op` the first byte of the message, if given.
std::vector<std::string> dhcp4(std::string_view fragment, std::string_view op) {
  std::string plain = fmt::format(
      "meta protocol ip @nh,0,8 0x45 @nh,48,16 {} @nh,72,8 17 @nh,176,16 67-68", fragment);
  std::string withOptions = fmt::format("meta protocol ip @nh,48,16 {} udp dport 67-68", fragment);
  if (!op.empty()) {
    plain += fmt::format(" @nh,224,8 {}", op);
    withOptions += fmt::format(" @th,64,8 {}", op);
  }
  return {plain, withOptions};
}

// The only fragment, or the first. A first fragment may end with the UDP header: the op is not
// there to say whose message it is, so it is taken for a client's.
constexpr std::string_view kOffsetZero = "& 0x1fff == 0";
constexpr std::string_view kFirstOfMore = "& 0x3fff == 0x2000";

std::vector<std::string> dhcp4Clients() {
  std::vector<std::string> rules = dhcp4(kOffsetZero, "!= 2");
  std::ranges::move(dhcp4(kFirstOfMore, ""), std::back_inserter(rules));
  return rules;
}

/// `type` tests the first byte of the message, if given.
std::vector<std::string> dhcp6(std::string_view type) {
  std::string plain = "meta protocol ip6 @nh,48,8 17 @nh,336,16 546-547";
  std::string behindHeaders = "meta protocol ip6 meta l4proto udp th dport 546-547";
  if (!type.empty()) {
    plain += fmt::format(" @nh,384,8 {}", type);
    behindHeaders += fmt::format(" @th,64,8 {}", type);
  }
  return {plain, behindHeaders};
}

// Behind extension headers, and fragmented, where the first fragment may lack the type.
constexpr std::string_view kDhcp6Fragments =
    "meta protocol ip6 meta l4proto udp th dport 546-547 exthdr frag exists";

std::vector<std::string> dhcp6Any() {
  std::vector<std::string> rules = dhcp6("");
  rules.emplace_back(kDhcp6Fragments);
  return rules;
}

std::vector<std::string> dhcp6Clients() {
  std::vector<std::string> rules = dhcp6("!= { 2, 7, 10, 13 }");
  rules.emplace_back(kDhcp6Fragments);
  return rules;
}

/// The packets whose ports no raw offset finds, behind no tag or one that the kernel has taken off:
/// UDP with IP options, the only fragment or the first; IPv6 with an extension header.
constexpr std::string_view kBehindOptions4 =
    "meta protocol ip @nh,0,8 != 0x45 @nh,72,8 17 @nh,48,16 & 0x1fff == 0";
constexpr std::string_view kBehindHeaders6 = "meta protocol ip6 @nh,48,8 { 0, 43, 44, 51, 60 }";

/// Of those, the ones whose transport the kernel finds, which the other rules judge: a whole UDP
/// header, whatever it holds; for IPv6 also another transport, and a later fragment, which passes.
/// The kernel stops at an Authentication header, which may hide UDP; a later fragment has no
/// transport header, and `frag` reads the first fragment header. (`@th` reads nothing that is not
/// in the frame.)
constexpr std::string_view kWholeUdpHeader = "meta l4proto udp @th,48,16 >= 0";
const std::vector<std::string> kReadable6 = {
    "meta l4proto != { udp, ah }", "meta protocol ip6 meta l4proto udp frag frag-off != 0",
    std::string(kWholeUdpHeader)};

BridgeFilter unreadable(std::string name, std::string_view packets,
                        std::vector<std::string> readable) {
  BridgeFilter filter =
      dropEverywhere(std::move(name), {std::string(packets)}, BridgeFilter::Tags::any, true);
  filter.spared = std::move(readable);
  return filter;
}

/// Tags are looked through up to this many; a frame with more is taken whatever it holds.
constexpr int kMostTags = 4;
constexpr std::string_view kTagTypes = "{ 0x8100, 0x88a8, 0x9100 }";

/// The frames whose IP header is at `at`, read at raw offsets, that may be DHCP.
using RawMatches = std::vector<std::string> (*)(int at);

std::vector<std::string> raw4(int at) {
  const std::string udp = fmt::format("@ll,{},8 17 @ll,{},16 & 0x1fff == 0", at + 72, at + 48);
  return {
      fmt::format("@ll,{},16 0x0800 @ll,{},8 0x45 {} @ll,{},16 67-68", at - 16, at, udp, at + 176),
      fmt::format("@ll,{},16 0x0800 @ll,{},8 != 0x45 {}", at - 16, at, udp)};
}

std::vector<std::string> raw6(int at) {
  return {fmt::format("@ll,{},16 0x86dd @ll,{},8 17 @ll,{},16 546-547", at - 16, at + 48, at + 336),
          fmt::format("@ll,{},16 0x86dd @ll,{},8 {{ 0, 43, 44, 51, 60 }}", at - 16, at + 48)};
}

/// Behind one tag of the type that the kernel leaves in place, or behind several of any type; and
/// every frame with more than the trap looks through, which each family's table takes, as either
/// may capture a port alone. The agent counts such a frame once.
std::vector<std::string> stacked(RawMatches matches) {
  std::vector<std::string> rules;
  std::string stack;
  for (int tags = 1; tags <= kMostTags; ++tags) {
    stack += fmt::format("@ll,{},16 {} ", 96 + 32 * (tags - 1), kTagTypes);
    const std::string tested = tags == 1 ? "@ll,96,16 0x9100 " : stack;
    for (const std::string& match : matches(112 + 32 * tags)) rules.push_back(tested + match);
  }
  rules.push_back(fmt::format("{}@ll,{},16 {}", stack, 96 + 32 * kMostTags, kTagTypes));
  return rules;
}

}  // namespace

// Server messages go to port 67 too, when they are for a relay: only the op tells them apart.
const SnoopingTrap::Family SnoopingTrap::kDhcp4{
    .trapPath = "bridging/dhcpsnooping/trap",
    .statusPath = "bridging/dhcpsnooping/status",
    .hardwarePath = "bridging/dhcpsnooping/hardware/status",
    .clientMessages = dropEverywhere("snooped_clients4", dhcp4Clients()),
    .serverMessages =
        dropEverywhere("snooped_servers4", dhcp4(kOffsetZero, "2"), BridgeFilter::Tags::any, true),
    .taggedServerMessages = dropEverywhere("snooped_tagged_servers4", dhcp4(kOffsetZero, "2"),
                                           BridgeFilter::Tags::ofVlans, true),
    .untaggedServerMessages = dropEverywhere("snooped_untagged_servers4", dhcp4(kOffsetZero, "2"),
                                             BridgeFilter::Tags::none, true),
    .stackedMessages = dropEverywhere("stacked4", stacked(raw4), BridgeFilter::Tags::any, true),
    .foreignMessages =
        dropEverywhere("foreign4", dhcp4(kOffsetZero, ""), BridgeFilter::Tags::foreign, true),
    .unreadableMessages =
        unreadable("unreadable4", kBehindOptions4, {std::string(kWholeUdpHeader)}),
    .leavingClientMessages =
        leavingOnly("leaving_clients4", dhcp4Clients(), BridgeFilter::Tags::ofVlans),
    .leavingUntaggedClientMessages =
        leavingOnly("leaving_untagged_clients4", dhcp4Clients(), BridgeFilter::Tags::none),
};

// Advertise, Reply and Reconfigure are the servers', and a Relay-Reply (13) a relay's: the agent
// takes it like theirs, and passes it on to the relay of its VLAN alone.
const SnoopingTrap::Family SnoopingTrap::kDhcp6{
    .trapPath = "bridging/dhcpsnooping/dhcp6Trap",
    .statusPath = "bridging/dhcpsnooping/dhcp6Status",
    .hardwarePath = "bridging/dhcpsnooping/hardware/dhcp6Status",
    .clientMessages = dropEverywhere("snooped_clients6", dhcp6Clients()),
    .serverMessages = dropEverywhere("snooped_servers6", dhcp6("{ 2, 7, 10, 13 }"),
                                     BridgeFilter::Tags::any, true),
    .taggedServerMessages = dropEverywhere("snooped_tagged_servers6", dhcp6("{ 2, 7, 10, 13 }"),
                                           BridgeFilter::Tags::ofVlans, true),
    .untaggedServerMessages = dropEverywhere("snooped_untagged_servers6", dhcp6("{ 2, 7, 10, 13 }"),
                                             BridgeFilter::Tags::none, true),
    .stackedMessages = dropEverywhere("stacked6", stacked(raw6), BridgeFilter::Tags::any, true),
    .foreignMessages = dropEverywhere("foreign6", dhcp6Any(), BridgeFilter::Tags::foreign, true),
    .unreadableMessages = unreadable("unreadable6", kBehindHeaders6, kReadable6),
    .leavingClientMessages =
        leavingOnly("leaving_clients6", dhcp6Clients(), BridgeFilter::Tags::ofVlans),
    .leavingUntaggedClientMessages =
        leavingOnly("leaving_untagged_clients6", dhcp6Clients(), BridgeFilter::Tags::none),
};

SnoopingTrap::SnoopingTrap(const Family& family, const Vaultra::EntityManager& em,
                           const Vaultra::StateDocument& given, Fenna::Ptr<BridgeTable> table)
    : family_(family),
      given_(given),
      table_(std::move(table)),
      trap_(em.getEntity<Snooping::TrapStatus>(family.trapPath)),
      status_(em.getEntity<Snooping::Status>(family.statusPath)),
      slices_(em.getEntity<Vek::Dir<Snooping::HwStatus>>(family.hardwarePath)),
      kni_(em.getEntity<KernelNetInfo::Status>(
          KernelNetInfo::pathOf(Pelko::NamespaceName::defaultNamespace()))),
      config_(em.getEntity<Bridging::Config>("bridging/config")),
      vlans_(em.getEntity<Bridging::VlanStatusDir>("bridging/vlan/status")) {
  // What the journal has left in the trap is not followed: the agent empties it as it starts.
  on(trap_, &Snooping::TrapStatus::portAttr, &SnoopingTrap::handlePort);
  on(trap_, &Snooping::TrapStatus::serverVlanAttr, [this](Bridging::VlanId vlan) {
    table_->vlanIs(family_.taggedServerMessages, vlan, trap_->serverVlanHas(vlan));
    handleAllPorts();
  });
  // A port's bridge, or a bridge's name, may change.
  on(kni_, &KernelNetInfo::Status::interfaceByDeviceNameAttr, [this](const Fenna::String& name) {
    Bridging::VlanId::ofIntf(name) ? handleAllPorts() : handlePort(name);
  });
  // What each port carries.
  on(vlans_, &Bridging::VlanStatusDir::vlanStatusAttr, &SnoopingTrap::handleAllPorts);
  onEach(vlans_, &Bridging::VlanStatusDir::vlanStatusAttr,
         &Bridging::VlanStatus::vlanPortStatusAttr,
         [this](Bridging::VlanId /*vlan*/, const Pelko::IntfId& port) { handlePort(port); });
  on(config_, &Bridging::Config::switchIntfConfigAttr, &SnoopingTrap::handlePort);
  onEach(config_, &Bridging::Config::switchIntfConfigAttr,
         &Bridging::SwitchIntfConfig::nativeVlanAttr,
         [this](const Pelko::IntfId& port) { handlePort(port); });
  onEach(config_, &Bridging::Config::switchIntfConfigAttr,
         &Bridging::SwitchIntfConfig::switchportModeAttr,
         [this](const Pelko::IntfId& port) { handlePort(port); });
  on(status_, &Snooping::Status::vlanStatusAttr, [this](Bridging::VlanId vlan) {
    table_->vlanIs(family_.leavingClientMessages, vlan, status_->vlanStatusHas(vlan));
    handleAllPorts();
    report_.scheduleTask();
  });
  on(table_, &BridgeTable::commitCountAttr, &SnoopingTrap::report);
  report_.scheduleTask();
}

// Many changes may come in one turn, each for many ports: each port is judged once, at its end.
void SnoopingTrap::handlePort(const Pelko::IntfId& port) {
  changed_.insert(port);
  update_.scheduleTask();
}

void SnoopingTrap::handleAllPorts() {
  for (const Pelko::IntfId& port : trap_->port().keys()) changed_.insert(port);
  update_.scheduleTask();
}

void SnoopingTrap::update() {
  const std::set<Pelko::IntfId> ports = std::exchange(changed_, {});
  // As the agent reads a tag: an access port's own VLAN's, or any of a trunk's VLANs; and only
  // where the port is a member.
  std::map<Pelko::IntfId, std::set<Bridging::VlanId>> carried;
  for (const auto& [vlan, status] : vlans_->vlanStatus()) {
    for (const auto& [port, isMember] : status->vlanPortStatus()) {
      if (!isMember || !ports.contains(port)) continue;
      const auto config = config_->switchIntfConfig(port);
      if (!config || config->switchportMode() == Bridging::SwitchportMode::trunk ||
          vlan == config->nativeVlan()) {
        carried[port].insert(vlan);
      }
    }
  }
  for (const Pelko::IntfId& port : ports) {
    const Snooping::Trapped trapped = trap_->port(port);
    const bool captured = trapped != Snooping::Trapped::nothing;
    table_->portIs(family_.clientMessages, port, captured);
    table_->portIs(family_.serverMessages, port, trapped == Snooping::Trapped::allMessages);
    table_->portIs(family_.taggedServerMessages, port, captured);
    const auto bridge = kni_->interface(kni_->interfaceByDeviceName(port.stringValue()).master);
    const auto vlan = Bridging::VlanId::ofIntf(bridge.deviceName);
    table_->portIs(family_.untaggedServerMessages, port,
                   captured && vlan && trap_->serverVlanHas(*vlan));
    table_->portIs(family_.stackedMessages, port, captured);
    table_->portIs(family_.foreignMessages, port, captured);
    table_->portIs(family_.unreadableMessages, port, captured);
    table_->carriedIs(family_.foreignMessages, port,
                      captured ? std::move(carried[port]) : std::set<Bridging::VlanId>());
    table_->portIs(family_.leavingClientMessages, port, captured);
    table_->portIs(family_.leavingUntaggedClientMessages, port,
                   captured && vlan && status_->vlanStatusHas(*vlan));
  }
  report_.scheduleTask();
}

void SnoopingTrap::report() {
  if (!changed_.empty() || !table_->inStep()) return;
  if (given_.gives({family_.hardwarePath, kSlice, "hwDhcpSnoopingEnabled"})) return;
  slices_->entityIs(kSlice)->hwDhcpSnoopingEnabledIs(!status_->vlanStatus().empty());
}

}  // namespace Host
