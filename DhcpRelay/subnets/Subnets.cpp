/*
 * Picks the gateways offered to clients from the interface's current addresses, keeping no state
 * between calls. A round begins at firstGateway; nextGateway steps upward through the sorted
 * addresses from the gateway it is given and wraps to the start. DHCPv4 puts the primary ahead of
 * the secondaries, while DHCPv6 filters one sorted collection through isCandidate.
 */
#include "DhcpRelay/subnets/Subnets.h"

namespace Ip::Helper::DhcpRelay {
namespace {

using Pelko::Ip6AddrWithMask;
using Pelko::IpAddrWithMask;

// This is 129, above the longest IPv6 prefix, so a search from it skips the entries with the same
// address.
constexpr U8 kBeyondEveryLength = Pelko::Ip6Addr::kBits + 1;

std::optional<Ip6AddrWithMask> candidateFrom(const Ip6::IntfStatus& intf,
                                             const Ip6AddrWithMask& lowest) {
  const auto& addresses = intf.addr().items();
  for (auto entry = addresses.lower_bound(lowest); entry != addresses.end(); ++entry) {
    if (Subnets<IPv6>::isCandidate(entry->first)) return entry->first;
  }
  return std::nullopt;
}

}  // namespace

bool Subnets<IPv4>::hasChoice(const IpIntfStatus& intf) {
  return !intf.activeSecondaryWithMask().empty();
}

bool Subnets<IPv4>::holds(const IpIntfStatus& intf, const IpAddrWithMask& address) {
  return address == intf.activeAddrWithMask() || intf.activeSecondaryWithMask(address);
}

IpAddrWithMask Subnets<IPv4>::firstGateway(const IpIntfStatus& intf) {
  return intf.activeAddrWithMask();
}

IpAddrWithMask Subnets<IPv4>::nextGateway(const IpIntfStatus& intf, const IpAddrWithMask& gateway) {
  const bool isPrimary = gateway == intf.activeAddrWithMask();
  TRACE(3, " the gateway address is {}the primary IP", isPrimary ? "" : "not ");
  const auto& secondaries = intf.activeSecondaryWithMask().items();
  const auto next = isPrimary ? secondaries.begin() : secondaries.upper_bound(gateway);
  if (next != secondaries.end()) return next->first;
  TRACE(3, " no more secondary IP addresses on the interface");
  return intf.activeAddrWithMask();
}

bool Subnets<IPv6>::hasChoice(const Ip6::IntfStatus& intf) {
  const auto first = candidateFrom(intf, {});
  // The second search starts just past the first candidate, for a /64 at the same address with
  // length 65.
  return first && candidateFrom(intf, {first->address, U8(first->len + 1)});
}

bool Subnets<IPv6>::holds(const Ip6::IntfStatus& intf, const Ip6AddrWithMask& address) {
  return intf.addrHas(address);
}

Ip6AddrWithMask Subnets<IPv6>::firstGateway(const Ip6::IntfStatus& intf) {
  return candidateFrom(intf, {}).value_or(Ip6AddrWithMask{});
}

Ip6AddrWithMask Subnets<IPv6>::nextGateway(const Ip6::IntfStatus& intf,
                                           const Ip6AddrWithMask& gateway) {
  // An address that has only changed its prefix length keeps its turn.
  const U8 lowestLength = holds(intf, gateway) ? kBeyondEveryLength : 0;
  // A /64 still held is searched from length 129 and so passed over; if it has become a /48, the
  // search from length 0 finds that entry.
  if (const auto next = candidateFrom(intf, {gateway.address, lowestLength})) return *next;
  TRACE(3, " no more IPv6 addresses on the interface");
  // Without a single candidate the caller gets its own gateway back, not zero.
  return candidateFrom(intf, {}).value_or(gateway);
}

}  // namespace Ip::Helper::DhcpRelay
