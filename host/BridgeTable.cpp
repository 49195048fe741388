/*
 * Turns the wanted ports and VLANs of each filter into nft command text and runs it in batches.
 * The public calls only record the wanted state, mark the filter in `changed_` and schedule
 * `commit()`; a call that changes nothing schedules nothing. `commit()` runs what `transaction()`
 * builds from the maps as they are at that moment, so several changes to one filter cost one
 * update. `installed_` decides what is sent: a filter new to the kernel gets its sets, chains and
 * rules, a known one only has its sets flushed and filled again.
 */
#include "host/BridgeTable.h"

#include <net/if.h>

#include <algorithm>

#include "platform/runtime/Log.h"

namespace Host {
namespace {

constexpr std::string_view kTable = "bridge dhcp_relay";
constexpr Fenna::Duration kRetryDelay = 5;

/// The kernel allows device names that would end a quoted string, or be taken for a pattern.
bool isQuotable(const std::string& name) {
  const auto plain = [](char c) {
    return c > ' ' && c <= '~' && c != '"' && c != '*' && c != '\\';
  };
  // IFNAMSIZ counts the terminating zero, so a name has at most 15 characters.
  return !name.empty() && name.size() < IFNAMSIZ && std::ranges::all_of(name, plain);
}

// Not the prerouting hook: a frame dropped there does not teach the bridge its sender's port.
std::string tableCommands() {
  // Neither chain names a policy, so a frame that no rule drops is accepted.
  return fmt::format(
      "add table {0} {{ flags owner; }}\n"
      "add chain {0} forward {{ type filter hook forward priority filter; }}\n"
      "add chain {0} input {{ type filter hook input priority filter; }}\n",
      kTable);
}

// The kernel has taken the tag off, and a payload match puts it back. `vlan id` would know 802.1Q
// tags alone.
constexpr std::string_view kTagTypes = "{ 0x8100, 0x88a8, 0x9100 }";

// The order of the text matters: a set or chain must be added before the first rule that names it.
// With no tags and nothing spared, a match M of a filter F becomes `add rule bridge dhcp_relay
// forward iifname @F M drop`.
std::string filterCommands(const BridgeFilter& filter) {
  std::string commands = fmt::format("add set {} {} {{ type ifname; }}\n", kTable, filter.name);
  // A scope may name the port, which stands for `iifname` or `oifname`.
  constexpr std::string_view kPort = "port";
  // Every match is written once per scope, so two scopes and three matches make six rules in a
  // chain. The empty scope puts no condition on tags.
  std::vector<std::string> scopes = {""};
  if (filter.tags == BridgeFilter::Tags::ofVlans) {
    commands += fmt::format("add set {} {}_vlans {{ typeof vlan id; }}\n", kTable, filter.name);
    // The Ethernet header takes 14 bytes, or 112 bits, and the tag's priority bits 4 more, so the
    // VLAN id is the 12 bits from bit 116. They mean that only behind a tag type, hence the check
    // before it.
    scopes = {fmt::format("ether type {} @ll,116,12 @{}_vlans ", kTagTypes, filter.name)};
  } else if (filter.tags == BridgeFilter::Tags::none) {
    // The conditions of one rule must all hold, so "no tag, or a tag with id 0" takes two rules.
    scopes = {fmt::format("ether type != {} ", kTagTypes),
              fmt::format("ether type {} @ll,116,12 0 ", kTagTypes)};
  } else if (filter.tags == BridgeFilter::Tags::foreign) {
    // The kernel takes no other type off, and sees no IP header behind it.
    commands +=
        fmt::format("add set {} {}_carried {{ typeof iifname . vlan id; }}\n", kTable, filter.name);
    // Id 0 is left out because a priority tag names no VLAN. The rest looks up the pair of port
    // and id, so the same VLAN may be carried on one port and foreign on another.
    scopes = {
        fmt::format("ether type {{ 0x8100, 0x88a8 }} @ll,116,12 != 0 {} . @ll,116,12 != "
                    "@{}_carried ",
                    kPort, filter.name)};
  }
  // What is spared is judged in a chain of the filter's own, which returns it: an accept would end
  // the hook's chain, where another filter's rules may still drop the frame.
  const auto judged = [&](std::string verdict, std::string_view direction) {
    if (filter.spared.empty()) return verdict;
    const std::string chain = fmt::format("{}_{}", filter.name, direction);
    commands += fmt::format("add chain {} {}\n", kTable, chain);
    for (const std::string& match : filter.spared) {
      commands += fmt::format("add rule {} {} {} return\n", kTable, chain, match);
    }
    // Comes last, so it is reached only by a frame that no spared match has returned.
    commands += fmt::format("add rule {} {} {}\n", kTable, chain, verdict);
    return "jump " + chain;
  };
  const auto addRules = [&](std::string_view chain, std::string_view port, std::string_view action,
                            const std::vector<std::string>& matches) {
    for (std::string scope : scopes) {
      if (const std::size_t at = scope.find(kPort); at != std::string::npos) {
        // Works on the loop's own copy, so the placeholder is still there for the next chain,
        // which may need the other direction.
        scope.replace(at, kPort.size(), port);
      }
      for (const std::string& match : matches) {
        commands += fmt::format("add rule {} {} {} @{} {}{} {}\n", kTable, chain, port, filter.name,
                                scope, match, action);
      }
    }
  };
  if (filter.arriving) {
    // Called once for both hooks, since a second call would add the same rules to the chain again.
    const std::string drop = judged("drop", "arriving");
    addRules("forward", "iifname", drop, filter.forward);
    addRules("input", "iifname", drop, filter.input);
  }
  // The frames that the agent has not seen.
  if (filter.leaving)
    addRules("forward", "oifname", judged("counter drop", "leaving"), filter.forward);
  return commands;
}

std::string portCommands(const BridgeFilter& filter, const std::set<Pelko::IntfId>& ports) {
  // An element list may end in a comma but may not be empty, so no ports means no command.
  if (ports.empty()) return {};
  std::string commands = fmt::format("add element {} {} {{", kTable, filter.name);
  for (const Pelko::IntfId& port : ports) commands += fmt::format(" \"{}\",", port);
  return commands + " }\n";
}

std::string vlanCommands(const BridgeFilter& filter, const std::set<Bridging::VlanId>& vlans) {
  if (vlans.empty()) return {};
  std::string numbers;
  for (const Bridging::VlanId vlan : vlans) numbers += fmt::format(" {},", vlan.value());
  return fmt::format("add element {} {}_vlans {{{} }}\n", kTable, filter.name, numbers);
}

// A port eth0 that carries 10 and 20 gives the elements `"eth0" . 10, "eth0" . 20,`.
std::string carriedCommands(const BridgeFilter& filter,
                            const std::map<Pelko::IntfId, std::set<Bridging::VlanId>>& carried) {
  std::string elements;
  for (const auto& [port, vlans] : carried) {
    for (const Bridging::VlanId vlan : vlans) {
      elements += fmt::format(" \"{}\" . {},", port, vlan.value());
    }
  }
  if (elements.empty()) return {};
  return fmt::format("add element {} {}_carried {{{} }}\n", kTable, filter.name, elements);
}

template <class Entries>
Entries entriesOf(const std::map<const BridgeFilter*, Entries>& all, const BridgeFilter* filter) {
  const auto found = all.find(filter);
  return found == all.end() ? Entries() : found->second;
}

}  // namespace

void BridgeTable::portIs(const BridgeFilter& filter, const Pelko::IntfId& port, bool filtered) {
  if (filtered && !isQuotable(port.stringValue())) {
    return Vek::logError("cannot filter DHCP on port {}: nftables cannot express its name", port);
  }
  auto& ports = ports_[&filter];
  // Inserting a port that is there, or erasing one that is not, leaves nothing to commit.
  if (filtered ? !ports.insert(port).second : ports.erase(port) == 0) return;
  changed_.insert(&filter);
  commit_.scheduleTask();
}

void BridgeTable::vlanIs(const BridgeFilter& filter, Bridging::VlanId vlan, bool filtered) {
  auto& vlans = vlans_[&filter];
  if (filtered ? !vlans.insert(vlan).second : vlans.erase(vlan) == 0) return;
  changed_.insert(&filter);
  commit_.scheduleTask();
}

void BridgeTable::carriedIs(const BridgeFilter& filter, const Pelko::IntfId& port,
                            std::set<Bridging::VlanId> vlans) {
  auto& carried = carried_[&filter];
  const auto found = carried.find(port);
  if (found == carried.end() ? vlans.empty() : found->second == vlans) return;
  if (!vlans.empty() && !isQuotable(port.stringValue())) return;
  if (vlans.empty()) {
    // `found` is valid here: an unknown port with no VLANs has returned above.
    carried.erase(found);
  } else {
    carried[port] = std::move(vlans);
  }
  changed_.insert(&filter);
  commit_.scheduleTask();
}

void BridgeTable::commit() {
  if (std::ranges::all_of(ports_, [](const auto& entry) { return entry.second.empty(); })) {
    nftables_.close();
    // The next commit with a port then starts from `tableCommands()` and sends whole filters
    // again.
    installed_.clear();
  } else {
    try {
      nftables_.run(transaction());
    } catch (const std::runtime_error& error) {
      Vek::logError("cannot update the nftables table {}: {}", kTable, error.what());
      // `changed_` and `installed_` stay as they were, so the retry covers the same filters, and
      // any changed meanwhile.
      return commit_.scheduleTaskDelay(kRetryDelay);
    }
    installed_.merge(changed_);
  }
  // The merge leaves behind the filters that were installed already, so the set still has to be
  // emptied.
  changed_.clear();
  commitCountInc();
}

std::string BridgeTable::transaction() const {
  std::string commands = installed_.empty() ? tableCommands() : "";
  for (const BridgeFilter* filter : changed_) {
    if (!installed_.contains(filter)) {
      commands += filterCommands(*filter);
    } else {
      commands += fmt::format("flush set {} {}\n", kTable, filter->name);
      if (filter->tags == BridgeFilter::Tags::ofVlans) {
        commands += fmt::format("flush set {} {}_vlans\n", kTable, filter->name);
      } else if (filter->tags == BridgeFilter::Tags::foreign) {
        commands += fmt::format("flush set {} {}_carried\n", kTable, filter->name);
      }
    }
    commands += portCommands(*filter, entriesOf(ports_, filter));
    if (filter->tags == BridgeFilter::Tags::ofVlans)
      commands += vlanCommands(*filter, entriesOf(vlans_, filter));
    if (filter->tags == BridgeFilter::Tags::foreign)
      commands += carriedCommands(*filter, entriesOf(carried_, filter));
  }
  return commands;
}

}  // namespace Host
