#include "host/IntfPublisher.h"

namespace Host {
namespace {

using Interface::IntfOperStatus;

constexpr const char* kVlanPath = "interface/status/eth/vlan";
constexpr const char* kIpPath = "ip/status";
constexpr const char* kIp6Path = "ip6/status";

/// Adds first, so that an address that is replaced never leaves the interface without one.
template <class K, class V>
void assign(Vek::Map<K, V>& map, const std::map<K, V>& wanted) {
  for (const auto& [key, value] : wanted) map.is(key, value);
  for (const K& key : map.get().keys()) {
    if (!wanted.contains(key)) map.del(key);
  }
}

/// Linux has a primary address for each subnet; the interface's is the first of the widest scope.
Pelko::IpAddrWithMask primaryOf(const std::vector<Link::Address>& addresses) {
  const auto primary = std::min_element(addresses.begin(), addresses.end(), [](auto& a, auto& b) {
    return std::tie(a.secondary, a.scope) < std::tie(b.secondary, b.scope);
  });
  return primary == addresses.end() ? Pelko::IpAddrWithMask{} : primary->address;
}

bool hasAddress(const Ip::IpIntfStatus& status) {
  return !status.activeAddrWithMask().address.isZero();
}

bool hasAddress(const Ip6::IntfStatus& status) { return !status.addr().empty(); }

}  // namespace

IntfPublisher::IntfPublisher(const Vaultra::EntityManager& em, const Vaultra::StateDocument& given)
    : given_(given),
      all_(em.getEntity<Interface::AllIntfStatusDir>("interface/status/all")),
      local_(em.getEntity<Interface::AllIntfStatusLocalDir>("interface/status/local")),
      vlans_(em.getEntity<Interface::VlanIntfStatusDir>(kVlanPath)),
      ip_(em.getEntity<Ip::Status>(kIpPath)),
      ip6_(em.getEntity<Ip6::Status>(kIp6Path)) {}

void IntfPublisher::vrfIs(const L3::VrfName& vrf) {
  ip_->vrfIpIntfStatusIs(vrf);
  ip6_->vrfIp6IntfStatusIs(vrf);
}

void IntfPublisher::vrfDel(const L3::VrfName& vrf) {
  ip_->vrfIpIntfStatusDel(vrf);
  ip6_->vrfIp6IntfStatusDel(vrf);
}

void IntfPublisher::publish(const Pelko::IntfId& intf, const Link& link, const L3::VrfName& vrf,
                            const Pelko::NamespaceName& netNs) {
  local_->intfStatusLocalIs(intf)->netNsNameIs(netNs);
  // A port is switched, not routed.
  link.device.master == 0 ? routedIs(intf, link, vrf) : routedDel(intf);
  operStatusIs(intf, link.up);
}

void IntfPublisher::withdraw(const Pelko::IntfId& intf) {
  if (!local_->intfStatusLocalHas(intf)) return;
  operStatusIs(intf, false);
  routedDel(intf);
  if (!given_.gives({kVlanPath, "intfStatus", intf.stringValue()})) vlans_->intfStatusDel(intf);
  all_->intfStatusDel(intf);
  local_->intfStatusLocalDel(intf);
}

void IntfPublisher::operStatusIs(const Pelko::IntfId& intf, bool up) {
  const IntfOperStatus status = up ? IntfOperStatus::up : IntfOperStatus::down;
  all_->intfStatusIs(intf)->operStatusIs(status);
  if (Bridging::VlanId::ofIntf(intf) &&
      !given_.gives({kVlanPath, "intfStatus", intf.stringValue(), "operStatus"})) {
    vlans_->intfStatusIs(intf)->operStatusIs(status);
  }
}

void IntfPublisher::routedIs(const Pelko::IntfId& intf, const Link& link, const L3::VrfName& vrf) {
  if (!l3_.contains(intf)) l3_.put(intf, Fenna::make<L3::Intf::Status>(intf));
  const auto l3 = l3_.get(intf);
  if (l3->vrf() != vrf) leaveVrf(*l3);
  l3->vrfIs(vrf);
  routedIs<Pelko::Traits::IPv4>(*ip_, l3, link);
  routedIs<Pelko::Traits::IPv6>(*ip6_, l3, link);
}

template <class Family>
void IntfPublisher::routedIs(typename Ip::Layer3<Family>::Status& tree,
                             const Fenna::Ptr<L3::Intf::Status>& l3, const Link& link) {
  using Layer3 = Ip::Layer3<Family>;
  const Pelko::IntfId& intf = l3->intfId();
  auto& statuses = tree.*Layer3::intfStatus;
  auto status = statuses.get().get(intf);
  if (!status) status = statuses.create(intf);
  status->l3StatusIs(l3);
  statuses.memberIs(intf, status);

  configuredAre(*status, link);
  addressesAre(*status, link.up ? link : Link{});
  auto& inVrf = (*(tree.*Layer3::vrfStatus).is(l3->vrf())).*Layer3::intfsInVrf;
  hasAddress(*status) ? inVrf.is(intf, status) : void(inVrf.del(intf));
}

void IntfPublisher::routedDel(const Pelko::IntfId& intf) {
  const auto l3 = l3_.take(intf);
  if (!l3) return;
  leaveVrf(**l3);
  if (const auto status = ip_->ipIntfStatus(intf)) {
    addressesAre(*status, {});
    configuredAre(*status, {});
  }
  if (const auto status = ip6_->intf(intf)) {
    addressesAre(*status, {});
    configuredAre(*status, {});
  }
  if (!given_.gives({kIpPath, "ipIntfStatus", intf.stringValue()})) ip_->ipIntfStatusDel(intf);
  if (!given_.gives({kIp6Path, "intf", intf.stringValue()})) ip6_->intfDel(intf);
}

void IntfPublisher::leaveVrf(const L3::Intf::Status& l3) {
  if (const auto inVrf = ip_->vrfIpIntfStatus(l3.vrf())) inVrf->ipIntfStatusDel(l3.intfId());
  if (const auto inVrf = ip6_->vrfIp6IntfStatus(l3.vrf())) inVrf->ip6IntfStatusDel(l3.intfId());
}

void IntfPublisher::addressesAre(Ip::IpIntfStatus& status, const Link& link) {
  const auto given = [&](const char* attribute) {
    return given_.gives({kIpPath, "ipIntfStatus", status.intfId().stringValue(), attribute});
  };
  const Pelko::IpAddrWithMask primary = primaryOf(link.addresses);
  std::map<Pelko::IpAddrWithMask, bool> secondaries;
  for (const Link::Address& each : link.addresses) {
    if (each.address != primary) secondaries[each.address] = true;
  }
  if (!given("activeAddrWithMask")) status.activeAddrWithMaskIs(primary);
  if (!given("activeSecondaryWithMask")) assign(status.activeSecondaryWithMaskAttr, secondaries);
}

void IntfPublisher::addressesAre(Ip6::IntfStatus& status, const Link& link) {
  if (given_.gives({kIp6Path, "intf", status.intfId().stringValue(), "addr"})) return;
  std::map<Pelko::Ip6AddrWithMask, Ip6::AddressInfo> usable;
  for (const auto& [address, state] : link.addresses6) {
    if (!state.tentative) usable[address] = {.deprecated = state.deprecated};
  }
  assign(status.addrAttr, usable);
}

void IntfPublisher::configuredAre(Ip::IpIntfStatus& status, const Link& link) {
  if (given_.gives({kIpPath, "ipIntfStatus", status.intfId().stringValue(), "configuredAddr"})) {
    return;
  }
  std::map<Pelko::IpAddrWithMask, Ip::AddressState> held;
  for (const Link::Address& each : link.addresses) held[each.address] = {.linkUp = link.up};
  assign(status.configuredAddrAttr, held);
}

void IntfPublisher::configuredAre(Ip6::IntfStatus& status, const Link& link) {
  if (given_.gives({kIp6Path, "intf", status.intfId().stringValue(), "configuredAddr"})) return;
  std::map<Pelko::Ip6AddrWithMask, Ip::AddressState> held;
  for (const auto& [address, state] : link.addresses6) {
    held[address] = {
        .linkUp = link.up, .tentative = state.tentative, .deprecated = state.deprecated};
  }
  assign(status.configuredAddrAttr, held);
}

}  // namespace Host
