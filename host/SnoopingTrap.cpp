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
};

namespace {

constexpr const char* kSlice = "nftables";

BridgeFilter dropEverywhere(std::string name, const std::vector<std::string>& matches,
                            BridgeFilter::Tags tags = BridgeFilter::Tags::any) {
  return {.name = std::move(name), .forward = matches, .input = matches, .tags = tags};
}

// The trap must hold what the capture filters pass, and no more. Offsets are in bits. Most are raw
// because the kernel finds no transport header in a truncated packet; it does find one behind IPv6
// extension headers, which a raw offset cannot. It has taken one VLAN tag off; a frame with a
// second one is trapped too, and the capture drops it.

constexpr std::string_view kTags = "meta protocol { 0x8100, 0x88a8, 0x9100 }";

/// `fragment` tests the flags and fragment offset, `op` the first byte of the message, if given.
std::vector<std::string> dhcp4(std::string_view fragment, std::string_view op) {
  const auto plainHeaderAt = [&](int at) {
    std::string match = fmt::format("@nh,{},8 0x45 @nh,{},16 {} @nh,{},8 17 @nh,{},16 67-68", at,
                                    at + 48, fragment, at + 72, at + 176);
    if (!op.empty()) match += fmt::format(" @nh,{},8 {}", at + 224, op);
    return match;
  };
  std::string withOptions = fmt::format("meta protocol ip @nh,48,16 {} udp dport 67-68", fragment);
  if (!op.empty()) withOptions += fmt::format(" @th,64,8 {}", op);
  return {"meta protocol ip " + plainHeaderAt(0), withOptions,
          fmt::format("{} @nh,16,16 0x0800 {}", kTags, plainHeaderAt(32))};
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

/// `type` tests the first byte of the message.
std::vector<std::string> dhcp6(std::string_view type) {
  const auto headerAt = [type](int at) {
    return fmt::format("@nh,{},8 17 @nh,{},16 546-547 @nh,{},8 {}", at + 48, at + 336, at + 384,
                       type);
  };
  return {"meta protocol ip6 " + headerAt(0),
          "meta protocol ip6 meta l4proto udp th dport 546-547 @th,64,8 " + std::string(type),
          fmt::format("{} @nh,16,16 0x86dd {}", kTags, headerAt(32))};
}

// Behind extension headers, and fragmented, where the first fragment may lack the type. Behind a
// second tag the kernel does not look for UDP: any extension header there is taken.
std::vector<std::string> dhcp6Clients() {
  std::vector<std::string> rules = dhcp6("!= { 2, 7, 10, 13 }");
  rules.emplace_back("meta protocol ip6 meta l4proto udp th dport 546-547 exthdr frag exists");
  rules.push_back(fmt::format("{} @nh,16,16 0x86dd @nh,80,8 {{ 0, 43, 44, 51, 60 }}", kTags));
  return rules;
}

}  // namespace

// Server messages go to port 67 too, when they are for a relay: only the op tells them apart.
const SnoopingTrap::Family SnoopingTrap::kDhcp4{
    .trapPath = "bridging/dhcpsnooping/trap",
    .statusPath = "bridging/dhcpsnooping/status",
    .hardwarePath = "bridging/dhcpsnooping/hardware/status",
    .clientMessages = dropEverywhere("snooped_clients4", dhcp4Clients()),
    .serverMessages = dropEverywhere("snooped_servers4", dhcp4(kOffsetZero, "2")),
    .taggedServerMessages = dropEverywhere("snooped_tagged_servers4", dhcp4(kOffsetZero, "2"),
                                           BridgeFilter::Tags::ofVlans),
    .untaggedServerMessages = dropEverywhere("snooped_untagged_servers4", dhcp4(kOffsetZero, "2"),
                                             BridgeFilter::Tags::none),
};

// Advertise, Reply and Reconfigure are the servers'. The agent never forwards a Relay-Reply (13).
const SnoopingTrap::Family SnoopingTrap::kDhcp6{
    .trapPath = "bridging/dhcpsnooping/dhcp6Trap",
    .statusPath = "bridging/dhcpsnooping/dhcp6Status",
    .hardwarePath = "bridging/dhcpsnooping/hardware/dhcp6Status",
    .clientMessages = dropEverywhere("snooped_clients6", dhcp6Clients()),
    .serverMessages = dropEverywhere("snooped_servers6", dhcp6("{ 2, 7, 10 }")),
    .taggedServerMessages = dropEverywhere("snooped_tagged_servers6", dhcp6("{ 2, 7, 10 }"),
                                           BridgeFilter::Tags::ofVlans),
    .untaggedServerMessages = dropEverywhere("snooped_untagged_servers6", dhcp6("{ 2, 7, 10 }"),
                                             BridgeFilter::Tags::none),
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
          KernelNetInfo::pathOf(Pelko::NamespaceName::defaultNamespace()))) {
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
  on(status_, &Snooping::Status::vlanStatusAttr, [this] { report_.scheduleTask(); });
  on(table_, &BridgeTable::commitCountAttr, &SnoopingTrap::report);
  report_.scheduleTask();
}

void SnoopingTrap::handlePort(const Pelko::IntfId& port) {
  const Snooping::Trapped trapped = trap_->port(port);
  table_->portIs(family_.clientMessages, port, trapped != Snooping::Trapped::nothing);
  table_->portIs(family_.serverMessages, port, trapped == Snooping::Trapped::allMessages);
  const bool captured = trapped != Snooping::Trapped::nothing;
  table_->portIs(family_.taggedServerMessages, port, captured);
  const auto bridge = kni_->interface(kni_->interfaceByDeviceName(port.stringValue()).master);
  const auto vlan = Bridging::VlanId::ofIntf(bridge.deviceName);
  table_->portIs(family_.untaggedServerMessages, port,
                 captured && vlan && trap_->serverVlanHas(*vlan));
}

void SnoopingTrap::handleAllPorts() {
  for (const Pelko::IntfId& port : trap_->port().keys()) handlePort(port);
}

void SnoopingTrap::report() {
  if (!table_->inStep()) return;
  if (given_.gives({family_.hardwarePath, kSlice, "hwDhcpSnoopingEnabled"})) return;
  slices_->entityIs(kSlice)->hwDhcpSnoopingEnabledIs(!status_->vlanStatus().empty());
}

}  // namespace Host
