/*
 * Answers which interface holds an address in a VRF, and which of our addresses lies in a subnet.
 * Both indexes point to the same caller-owned entries, in sets sorted by value, so the first entry
 * of a set gives the answer. A set goes when its last entry does, which is why lookups may read
 * the first entry of any set they find.
 */
#include "DhcpRelay/v4/IntfLookupTbl.h"

namespace Ip::Helper::DhcpRelay {

void IntfLookupTbl::add(const Entry& entry) {
  const Pelko::IpAddr address = entry.addr.address;
  TRACE(3, " adding {}( {}:vrf={}, {} ) to lookup table", entry.secondary ? "secondary ip " : "",
        address, entry.vrf, entry.intf);
  byAddress_[{address, entry.vrf}].insert(&entry);
  byNetwork_[{entry.addr.subnet().address, entry.vrf}].insert(&entry);
}

void IntfLookupTbl::remove(const Entry& entry) {
  const Pelko::IpAddr address = entry.addr.address;
  TRACE(3, " delete ( {}:vrf={}, {} ) from lookup table", address, entry.vrf, entry.intf);
  erase(byAddress_, address, entry);
  erase(byNetwork_, entry.addr.subnet().address, entry);
}

const Pelko::IntfId& IntfLookupTbl::getIntfName(const L3::VrfName& vrf,
                                                Pelko::IpAddr address) const {
  static const Pelko::IntfId kNone;
  // No interface holds the zero address (IpIntfStatusSm), from which clients send.
  if (address.isZero()) return kNone;
  const IntfCol* holders = find(byAddress_, vrf, address);
  return holders ? (*holders->begin())->intf : kNone;
}

bool IntfLookupTbl::hasSeveralIntfs(const L3::VrfName& vrf, Pelko::IpAddr address) const {
  const IntfCol* holders = find(byAddress_, vrf, address);
  // Entries sort by interface first, so unequal ends mean several interfaces. One interface with
  // the address as both primary and secondary has equal ends.
  return holders && (*holders->begin())->intf != (*holders->rbegin())->intf;
}

bool IntfLookupTbl::holds(const L3::VrfName& vrf, Pelko::IpAddr address,
                          const Pelko::IntfId& intf) const {
  const IntfCol* holders = find(byAddress_, vrf, address);
  return holders && std::ranges::any_of(*holders, [&](const Entry* e) { return e->intf == intf; });
}

std::optional<Pelko::IpAddr> IntfLookupTbl::addressIn(const L3::VrfName& vrf,
                                                      Pelko::IpAddr network) const {
  const IntfCol* holders = find(byNetwork_, vrf, network);
  return holders ? std::optional((*holders->begin())->addr.address) : std::nullopt;
}

const IntfLookupTbl::IntfCol* IntfLookupTbl::find(const Index& index, const L3::VrfName& vrf,
                                                  Pelko::IpAddr address) {
  const auto found = index.find(Probe{address, vrf});
  return found == index.end() ? nullptr : &found->second;
}

void IntfLookupTbl::erase(Index& index, Pelko::IpAddr address, const Entry& entry) {
  // Precondition: the entry was added and still has the same address and VRF, for the result is
  // used without a check.
  const auto found = index.find({address, entry.vrf});
  found->second.erase(&entry);
  if (found->second.empty()) index.erase(found);
}

}  // namespace Ip::Helper::DhcpRelay
