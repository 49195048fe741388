/*
 * Publishes which servers were reported as lacking subnet selection, and prunes that list when the
 * configured servers change. The set counted_ mirrors each interface's configured servers, and
 * uses_ sums them up per pair of VRF and address; a pair leaves the list with its last use.
 * Reported pairs without a use are kept apart in strangers_.
 */
#include "DhcpRelay/shadow/VssServersSm.h"

namespace Ip::Helper::DhcpRelay {
namespace {

// Senders choose their own addresses, so there must be an end to them.
template <class Family>
constexpr std::size_t kMaxStrangers = kIsV4<Family> ? 0 : 256;

}  // namespace

template <class Family>
VssServersSm<Family>::VssServersSm(Fenna::Ptr<const typename Servers::Dir> servers, Status& status)
    : servers_(std::move(servers)), unsupported_(status.vssSubOptUnsupportedServersIs()) {
  for (const auto& intf : ((*servers_).*Servers::members).get().keys()) handleServerSet(intf);
  // The configured servers are counted before this, because forgetStrangers removes each listed
  // pair that has no use. Listed pairs still in use survive.
  for (const VrfIpPair& server : list().get().keys()) strangers_.insert(server);
  forgetStrangers();
  onEach(servers_, Servers::members, Servers::servers, &VssServersSm::handleServerIp);
  on(servers_, Servers::members, &VssServersSm::handleServerSet);
}

template <class Family>
Vek::Map<VrfIpPair, bool>& VssServersSm<Family>::list() {
  return kIsV4<Family> ? unsupported_->serverIpAttr : unsupported_->serverIp6Attr;
}

// A full set of strangers turns away new ones but keeps those already listed. For IPv4 the limit
// is 0, so a report lists only a server in use.
template <class Family>
void VssServersSm<Family>::unsupportedIs(const VrfIpPair& server, bool unsupported) {
  if (!unsupported) {
    strangers_.erase(server);
    list().del(server);
  } else if (uses_.contains(server)) {
    list().is(server, true);
  } else if (strangers_.size() < kMaxStrangers<Family>) {
    strangers_.insert(server);
    list().is(server, true);
  }
}

template <class Family>
void VssServersSm<Family>::forgetStrangers() {
  for (const VrfIpPair& server : std::exchange(strangers_, {})) {
    if (!uses_.contains(server)) list().del(server);
  }
}

template <class Family>
void VssServersSm<Family>::handleServerSet(const Pelko::IntfId& intf) {
  if (const auto set = ((*servers_).*Servers::members).get().get(intf)) {
    for (const auto& server : ((*set).*Servers::servers).get().keys()) handleServerIp(intf, server);
  }
  if (const auto held = counted_.find(intf); held != counted_.end()) {
    // A copy, because handleServerIp erases from this very set, and drops the interface's whole
    // entry once the set is empty.
    for (const auto& server : std::set(held->second)) handleServerIp(intf, server);
  }
}

template <class Family>
void VssServersSm<Family>::handleServerIp(const Pelko::IntfId& intf,
                                          const VrfIpSrcIntfSrcIp& server) {
  TRACE_ENTRY(" for {}, ip {}, vrf {} , srcIp {}", intf, server.ip, server.vrf, server.srcIp);
  const VrfIpPair pair{server.vrf, server.ip};
  const auto set = ((*servers_).*Servers::members).get().get(intf);
  auto& counted = counted_[intf];
  if (set && ((*set).*Servers::servers).get().contains(server)) {
    // Repeated notices do not count twice. Two entries that differ only in source address give
    // their pair 2 uses, so removing one leaves 1 and the listing stays.
    if (counted.insert(server).second) ++uses_[pair];
  } else if (counted.erase(server) && --uses_[pair] == 0) {
    uses_.erase(pair);
    list().del(pair);
  }
  if (counted.empty()) counted_.erase(intf);
  forgetStrangers();
}

template class VssServersSm<IPv4>;
template class VssServersSm<IPv6>;

}  // namespace Ip::Helper::DhcpRelay
