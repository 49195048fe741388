// The stand-in for the hardware's packet filters: one nftables table of the bridge family.
//
// Each filter is a few drop rules and the set of ports on which they act, as a frame comes in by
// one and, for some filters, as it would leave by one. Changes are gathered and go to the kernel
// once a loop turn, as one transaction. The table exists only while some filter has a port, and
// belongs to this process: the kernel removes it when the process ends, however it ends. Packet
// sockets see a frame before any of these rules does.
#pragma once

#include <map>
#include <set>

#include "host/Nftables.h"
#include "platform/net/Names.h"
#include "platform/runtime/Task.h"
#include "platform/types/Bridging.h"

namespace Host {

/// A constant: the table knows a filter by its address.
struct BridgeFilter {
  /// The name of its set of ports.
  std::string name;
  /// Matches, in nftables syntax, for the frames that are not passed on to other ports.
  std::vector<std::string> forward;
  /// The same for the frames that do not reach the bridge's own interface.
  std::vector<std::string> input;
  /// Matches for frames that `forward` and `input` match but that are passed on after all, as
  /// what they hold can be judged.
  std::vector<std::string> spared;
  /// Which frames the matches are for: all, those with the tag of one of the filter's VLANs, the
  /// untagged (and priority-tagged) ones, or those with the tag of a VLAN that their port does not
  /// carry.
  enum class Tags : U8 { any, ofVlans, none, foreign };
  Tags tags = Tags::any;
  /// Whether the matches drop what comes in by one of the ports; and whether the forward matches
  /// drop, and count, what would leave by one of them, wherever it came from.
  bool arriving = true;
  bool leaving = false;
};

class BridgeTable : public Vek::Reactor {
  VEK_ENTITY(BridgeTable);
  /// Changes whenever the kernel has caught up.
  VEK_COUNTER(U32, commitCount);

  void portIs(const BridgeFilter& filter, const Pelko::IntfId& port, bool filtered);
  /// For a filter for the tags of its VLANs.
  void vlanIs(const BridgeFilter& filter, Bridging::VlanId vlan, bool filtered);
  /// For a filter for foreign tags: the VLANs that a port carries.
  void carriedIs(const BridgeFilter& filter, const Pelko::IntfId& port,
                 std::set<Bridging::VlanId> vlans);

  /// False while a change waits for the end of the turn or, having been refused, for its retry.
  bool inStep() const { return changed_.empty(); }

 private:
  void commit();
  std::string transaction() const;

  std::map<const BridgeFilter*, std::set<Pelko::IntfId>> ports_;
  std::map<const BridgeFilter*, std::set<Bridging::VlanId>> vlans_;
  std::map<const BridgeFilter*, std::map<Pelko::IntfId, std::set<Bridging::VlanId>>> carried_;
  std::set<const BridgeFilter*> changed_;
  /// The filters whose rules are in the kernel.
  std::set<const BridgeFilter*> installed_;
  Nftables nftables_;
  Moro::Task commit_{*this, &BridgeTable::commit};
};

}  // namespace Host
