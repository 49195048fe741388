#include "DhcpRelay/common/OwnAddresses.h"

namespace Ip::Helper::DhcpRelay {

template <class Family>
OwnAddressesOf<Family>::OwnAddressesOf(Fenna::Ptr<const Status> status)
    : status_(std::move(status)) {
  if (!status_) return;
  on(status_, Layer3<Family>::intfStatus, &OwnAddressesOf::handleIntf);
  for (const Pelko::IntfId& intf : ((*status_).*Layer3<Family>::intfStatus).get().keys()) {
    handleIntf(intf);
  }
}

template <class Family>
void OwnAddressesOf<Family>::handleIntf(const Pelko::IntfId& intf) {
  const auto status = ((*status_).*Layer3<Family>::intfStatus).get().get(intf);
  if (const auto known = intfs_.find(intf); known != intfs_.end()) {
    if (known->second.status == status) return;
    leaveAll(known->second);
    intfs_.erase(known);
  }
  if (!status) return;
  Intf& entry = intfs_.try_emplace(intf).first->second;
  entry.status = status;
  follow(intf, entry);
}

template <class Family>
void OwnAddressesOf<Family>::follow(const Pelko::IntfId& intf, Intf& entry) {
  TRACE(4, "Following the addresses of {}", intf);
  const auto& status = entry.status;
  on(entry.reactions, status, &IntfStatus::l3StatusAttr, [this, &entry] { handleL3Status(entry); });
  handleL3Status(entry);
  if constexpr (kIsV4<Family>) {
    on(entry.reactions, status, &IpIntfStatus::activeAddrWithMaskAttr,
       [this, &entry](const Pelko::IpAddrWithMask& previous) {
         sync(entry, {.primary = true, .addr = previous}, false);
         sync(entry, {.primary = true, .addr = entry.status->activeAddrWithMask()}, true);
       });
    on(entry.reactions, status, &IpIntfStatus::activeSecondaryWithMaskAttr,
       [this, &entry](const Pelko::IpAddrWithMask& addr) {
         sync(entry, {.addr = addr}, entry.status->activeSecondaryWithMaskHas(addr));
       });
    sync(entry, {.primary = true, .addr = status->activeAddrWithMask()}, true);
    for (const auto& addr : status->activeSecondaryWithMask().keys()) {
      sync(entry, {.addr = addr}, true);
    }
  } else {
    on(entry.reactions, status, &Ip6::IntfStatus::addrAttr,
       [this, &entry](const Pelko::Ip6AddrWithMask& addr) {
         sync(entry, {.addr = addr}, entry.status->addrHas(addr));
       });
    for (const auto& addr : status->addr().keys()) sync(entry, {.addr = addr}, true);
  }
}

template <class Family>
void OwnAddressesOf<Family>::handleL3Status(Intf& entry) {
  entry.l3Status.clear();
  on(entry.l3Status, entry.status->l3Status(), &L3::Intf::Status::vrfAttr,
     [this, &entry] { handleVrf(entry); });
  handleVrf(entry);
}

template <class Family>
void OwnAddressesOf<Family>::handleVrf(Intf& entry) {
  const L3::VrfName vrf = entry.status->vrf();
  if (vrf == entry.vrf) return;
  TRACE(4, "{} moves from VRF '{}' to '{}'", entry.status->intfId(), entry.vrf, vrf);
  for (const Held& held : entry.held) {
    if (!entry.vrf.empty()) leave(entry.vrf, held.addr.address);
    if (!vrf.empty()) enter(vrf, held.addr.address);
  }
  entry.vrf = vrf;
}

template <class Family>
void OwnAddressesOf<Family>::sync(Intf& entry, const Held& held, bool present) {
  if (held.addr.address.isZero()) return;
  const bool changed = present ? entry.held.insert(held).second : entry.held.erase(held) == 1;
  if (!changed || entry.vrf.empty()) return;
  present ? enter(entry.vrf, held.addr.address) : leave(entry.vrf, held.addr.address);
}

template <class Family>
void OwnAddressesOf<Family>::enter(const L3::VrfName& vrf, const Addr& address) {
  ++holders_[{address, vrf}];
}

template <class Family>
void OwnAddressesOf<Family>::leave(const L3::VrfName& vrf, const Addr& address) {
  const auto found = holders_.find({address, vrf});
  if (found != holders_.end() && --found->second == 0) holders_.erase(found);
}

template <class Family>
void OwnAddressesOf<Family>::leaveAll(Intf& entry) {
  if (!entry.vrf.empty()) {
    for (const Held& held : entry.held) leave(entry.vrf, held.addr.address);
  }
  entry.held.clear();
  entry.vrf = {};
}

template class OwnAddressesOf<IPv4>;
template class OwnAddressesOf<IPv6>;

}  // namespace Ip::Helper::DhcpRelay
