#include "host/FloodRestriction.h"

namespace Host {
namespace {

namespace Relay = Ip::Helper::DhcpRelay;

constexpr const char* kSlicesPath = "ip/helper/dhcprelay/hardware/status";
constexpr const char* kSlice = "nftables";

const BridgeFilter kFloodedRequests{
    .name = "flood_restricted",
    .forward = {"meta pkttype { broadcast, multicast } ether type ip udp dport 67",
                "meta pkttype { broadcast, multicast } ether type ip6 udp dport 547"},
};

}  // namespace

FloodRestriction::FloodRestriction(const Vaultra::EntityManager& em,
                                   const Vaultra::StateDocument& given,
                                   Fenna::Ptr<BridgeTable> table)
    : given_(given),
      table_(std::move(table)),
      status_(em.getEntity<Relay::Status>("ip/helper/dhcprelay/status")),
      bridging_(em.getEntity<Bridging::Config>("bridging/config")),
      vlans_(em.getEntity<Bridging::VlanStatusDir>("bridging/vlan/status")),
      slices_(em.getEntity<Vek::Dir<Relay::ReqFloodDisableHwStatus>>(kSlicesPath)) {
  using namespace Bridging;
  const auto changed = [this](const auto&... /*key*/) { update_.scheduleTask(); };
  on(status_, &Relay::Status::reqFloodDisableVlanAttr, changed);
  on(vlans_, &VlanStatusDir::vlanStatusAttr, changed);
  onEach(vlans_, &VlanStatusDir::vlanStatusAttr, &VlanStatus::vlanPortStatusAttr, changed);
  on(bridging_, &Config::switchIntfConfigAttr, changed);
  onEach(bridging_, &Config::switchIntfConfigAttr, &SwitchIntfConfig::anyAttr, changed);
  on(table_, &BridgeTable::commitCountAttr, &FloodRestriction::republish);
  republish();
  changed();
}

void FloodRestriction::update() {
  const auto previous = std::exchange(ports_, restrictedPorts());
  for (const auto& port : ports_) table_->portIs(kFloodedRequests, port, /*filtered=*/true);
  for (const auto& port : previous) table_->portIs(kFloodedRequests, port, ports_.contains(port));
  restricting_ = !status_->reqFloodDisableVlan().empty();
  republish();
}

/// The rules match untagged frames, which on a trunk are those of its native VLAN only.
std::set<Pelko::IntfId> FloodRestriction::restrictedPorts() const {
  std::set<Pelko::IntfId> ports;
  for (const Bridging::VlanId vlan : status_->reqFloodDisableVlan().keys()) {
    const auto status = vlans_->vlanStatus(vlan);
    if (!status) continue;
    for (const auto& [port, member] : status->vlanPortStatus()) {
      const auto config = bridging_->switchIntfConfig(port);
      const bool tagged = config && config->switchportMode() == Bridging::SwitchportMode::trunk &&
                          config->nativeVlan() != vlan;
      if (member && !tagged) ports.insert(port);
    }
  }
  return ports;
}

void FloodRestriction::republish() {
  const auto slice = slices_->entityIs(kSlice);
  if (table_->inStep() && !given_.gives({kSlicesPath, kSlice, "reqFloodDisabled"})) {
    slice->reqFloodDisabledIs(restricting_);
  }
}

}  // namespace Host
