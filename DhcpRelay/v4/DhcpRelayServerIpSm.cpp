/*
 * Turns the configured servers of each interface into reference-counted targets in the server
 * directory. Configured addresses are counted directly; host names are first requested from the
 * resolver, and their targets follow the records that come back. The handlers compare the current
 * configuration or record with what counted_ and hostnameToIntfName_ say was already counted, and
 * change a count only on a difference. That keeps increments and decrements paired, whatever the
 * order or repetition of notifications.
 */
#include "DhcpRelay/v4/DhcpRelayServerIpSm.h"

namespace Ip::Helper::DhcpRelay {
namespace {

// VRF and source settings come from the configured entry. A name that resolves to an address also
// configured directly with the same settings therefore yields the same target, which then has a
// count of 2.
VrfIpSrcIntfSrcIp targetOf(const VrfHostnameSrcIntfSrcIp& server, Pelko::IpAddr address) {
  return {.vrf = server.vrf, .ip = address, .srcIntf = server.srcIntf, .srcIp = server.srcIp};
}

}  // namespace

DhcpRelayServerIpSm::DhcpRelayServerIpSm(Inputs inputs) : in_(std::move(inputs)) {
  using Sm = DhcpRelayServerIpSm;
  TRACE_ENTRY();
  const auto intfs = &Config::intfConfigAttr;
  onEach(in_.drShadowConfig, intfs, &IntfConfig::serverIpAttr, &Sm::handleServerIpConfig);
  onEach(in_.drShadowConfig, intfs, &IntfConfig::serverHostnameAttr, &Sm::handleServerHostname);
  on(in_.drShadowConfig, intfs, &Sm::handleIntfConfig);

  const auto records = &Dinsel::ResolutionRecordDir::recordAttr;
  onEach(in_.dinselRecordDir, records, &Dinsel::ResolutionRecord::ipAddressAttr,
         &Sm::handleRecordUpdate);
  on(in_.dinselRecordDir, records, &Sm::handleDinselRecord);

  // Configuration that exists already is counted here, through the same path as later changes.
  for (const Pelko::IntfId& intf : in_.drShadowConfig->intfConfig().keys()) handleIntfConfig(intf);
}

DhcpRelayServerIpSm::~DhcpRelayServerIpSm() {
  // Going through removeIntf also withdraws the resolver requests, which deleting the directory
  // entries alone would leave standing.
  for (const Pelko::IntfId& intf : in_.intfServerIpDir->drIntfServerIp().keys()) removeIntf(intf);
}

void DhcpRelayServerIpSm::handleIntfConfig(const Pelko::IntfId& intf) {
  TRACE_ENTRY(" for {}", intf);
  // Starting from nothing lets one handler serve a new, a replaced and a deleted interface; the
  // two loops below then count the whole configuration afresh.
  removeIntf(intf);
  const auto config = in_.drShadowConfig->intfConfig(intf);
  if (!config) return;
  TRACE(3, " Adding IntfServerIp for {}", intf);
  in_.intfServerIpDir->drIntfServerIpIs(intf);
  for (const auto& server : config->serverIp().keys()) handleServerIpConfig(intf, server);
  for (const auto& server : config->serverHostname().keys()) handleServerHostname(intf, server);
}

void DhcpRelayServerIpSm::removeIntf(const Pelko::IntfId& intf) {
  if (!in_.intfServerIpDir->drIntfServerIpHas(intf)) return;
  TRACE(3, " Removing IntfServerIp for {}", intf);
  // Extracting the record gives up its counts exactly once. This has to come before the directory
  // entry is deleted, because intfServerIpDec looks that entry up and uses it.
  if (const auto counted = counted_.extract(intf)) {
    for (const auto& server : counted.mapped().serverHostname) removeHostname(intf, server);
    for (const auto& server : counted.mapped().serverIp) intfServerIpDec(intf, server);
  }
  in_.intfServerIpDir->drIntfServerIpDel(intf);
}

void DhcpRelayServerIpSm::handleServerIpConfig(const Pelko::IntfId& intf,
                                               const VrfIpSrcIntfSrcIp& server) {
  TRACE_ENTRY(" for {}", server);
  const auto config = in_.drShadowConfig->intfConfig(intf);
  // For a deleted interface there is nothing to compare with; removeIntf gives up its counts as a
  // whole.
  if (!config) return;
  auto& counted = counted_[intf].serverIp;
  if (config->serverIp(server)) {
    // Both the constructor's subscriptions and handleIntfConfig lead here, so the same server may
    // be reported twice; only the insertion that succeeds is counted.
    if (counted.insert(server).second) intfServerIpInc(intf, server);
  } else if (counted.erase(server)) {
    intfServerIpDec(intf, server);
  }
}

void DhcpRelayServerIpSm::handleServerHostname(const Pelko::IntfId& intf,
                                               const VrfHostnameSrcIntfSrcIp& server) {
  TRACE_ENTRY(" for {} in {}", server, intf);
  const auto config = in_.drShadowConfig->intfConfig(intf);
  if (!config) return;
  auto& counted = counted_[intf].serverHostname;
  if (config->serverHostname(server)) {
    // As with addresses, a repeated report changes nothing, so a name has one entry per interface
    // and configured server.
    if (counted.insert(server).second) addHostname(intf, server);
  } else if (counted.erase(server)) {
    removeHostname(intf, server);
  }
}

void DhcpRelayServerIpSm::addHostname(const Pelko::IntfId& intf,
                                      const VrfHostnameSrcIntfSrcIp& server) {
  TRACE(4, " adding {}", server);
  Host& host = hostnameToIntfName_[server.hostname];
  host.entries.emplace(intf, server);
  // A further entry for a name in use takes over the addresses already known: if the name has two,
  // this interface gains two counts. For the first entry the set is still empty.
  for (const auto& address : host.addresses) intfServerIpInc(intf, targetOf(server, address));
  const auto count = U32(host.entries.size());
  in_.dinselRequestDir->requestIs(server.hostname, count);
  TRACE(3, "Adding {} to Dinsel: Reference count = {}", server.hostname, count);
  // The resolver may hold a record for the name from before, for which no notification need
  // follow, so the first entry reads it at once.
  if (count == 1) handleDinselRecord(server.hostname);
}

void DhcpRelayServerIpSm::removeHostname(const Pelko::IntfId& intf,
                                         const VrfHostnameSrcIntfSrcIp& server) {
  TRACE(4, " removing {}", server.hostname);
  // The name must be present: callers pass only servers taken from counted_, and those went
  // through addHostname.
  Host& host = hostnameToIntfName_.at(server.hostname);
  host.entries.erase({intf, server});
  // Only this entry's share is given up; targets counted for other entries of the name keep
  // theirs.
  for (const auto& address : host.addresses) intfServerIpDec(intf, targetOf(server, address));
  if (const auto count = U32(host.entries.size())) {
    in_.dinselRequestDir->requestIs(server.hostname, count);
    TRACE(3, "{}: Reference count = {}", server.hostname, count);
    return;
  }
  TRACE(4, " removing hostnameIntfColl");
  // With the last entry the addresses go too, so later record notifications for this name find no
  // host and are ignored.
  hostnameToIntfName_.erase(server.hostname);
  in_.dinselRequestDir->requestDel(server.hostname);
  TRACE(3, "Removing {} from Dinsel.", server.hostname);
}

void DhcpRelayServerIpSm::handleDinselRecord(const Fenna::String& hostname) {
  TRACE_ENTRY(" for {}", hostname);
  const auto host = hostnameToIntfName_.find(hostname);
  if (host == hostnameToIntfName_.end()) return;
  if (const auto record = in_.dinselRecordDir->record(hostname)) {
    TRACE(4, " record exists for {}", hostname);
    // The first pass adds what the record has, the second rechecks what is held and drops what no
    // longer applies. With a record of A and B and B and C held, A is added and then C is removed.
    for (const auto& address : record->ipAddress().keys()) handleRecordUpdate(hostname, address);
  }
  // The loop runs over a copy because handleRecordUpdate may erase the address from the original
  // set. Without a record, this pass drops all of them.
  for (const auto& address : std::set(host->second.addresses)) {
    handleRecordUpdate(hostname, address);
  }
}

void DhcpRelayServerIpSm::handleRecordUpdate(const Fenna::String& hostname,
                                             const Pelko::IpAddr& address) {
  TRACE_ENTRY(" for {}", address);
  const auto host = hostnameToIntfName_.find(hostname);
  if (host == hostnameToIntfName_.end()) return;
  const auto record = in_.dinselRecordDir->record(hostname);
  const bool answered = record && record->ipAddress(address);
  const char* unusable = answered ? whyUnusable(host->second, address) : nullptr;
  if (unusable) TRACE(1, " {} answers {}, which {}: it is not used", hostname, address, unusable);
  const bool present = answered && !unusable;
  auto& addresses = host->second.addresses;
  // The set remembers whether the address is counted, so an update that leaves its state as it was
  // stops here and counts nothing twice.
  const bool changed = present ? addresses.insert(address).second : addresses.erase(address) > 0;
  if (!changed) return;
  // The change applies to all entries together, which keeps the rule that entries and addresses
  // are counted in full combination: one new address for a name on three interfaces makes three
  // increments.
  for (const auto& [intf, server] : host->second.entries) {
    TRACE(4, "{} with ip {} configured in vrf {}", hostname, address, server.vrf);
    const VrfIpSrcIntfSrcIp target = targetOf(server, address);
    present ? intfServerIpInc(intf, target) : intfServerIpDec(intf, target);
  }
}

void DhcpRelayServerIpSm::intfServerIpInc(const Pelko::IntfId& intf,
                                          const VrfIpSrcIntfSrcIp& target) {
  const auto entry = in_.intfServerIpDir->drIntfServerIpIs(intf);
  const U32 count = entry->serverIp(target) + 1;
  entry->serverIpIs(target, count);
  TRACE(3, " Adding {} to {} serverIp: Reference count = {}", target, intf, count);
}

void DhcpRelayServerIpSm::intfServerIpDec(const Pelko::IntfId& intf,
                                          const VrfIpSrcIntfSrcIp& target) {
  const auto entry = in_.intfServerIpDir->drIntfServerIp(intf);
  // The target must have been counted before: the count is unsigned, and one less than zero would
  // be 4294967295.
  const U32 count = entry->serverIp(target) - 1;
  TRACE(3, " Removing {} from {} serverIp: Reference count = {}", target, intf, count);
  // A target is deleted when its count reaches zero, so a server configured both by address and by
  // name stays until both are gone.
  if (count > 0) return entry->serverIpIs(target, count);
  TRACE(3, " Deleting {} serverIp {}", intf, target);
  entry->serverIpDel(target);
}

const char* DhcpRelayServerIpSm::whyUnusable(const Host& host, const Pelko::IpAddr& address) const {
  if (const char* cause = whyNoServer(address, false)) return cause;
  // One match rules the address out for the whole name, even for entries in other VRFs, since a
  // host has a single set of addresses for all its entries.
  for (const auto& [intf, server] : host.entries) {
    if (in_.ownAddresses->has(server.vrf, address)) return "is the switch's own address";
  }
  return nullptr;
}

}  // namespace Ip::Helper::DhcpRelay
