// The merge of bindings between the relay's status, what this device publishes, and what the
// remote devices publish.
//
// Every binding is published, whatever its origin; of two for one interface and prefix, the one
// allotted later wins. A remote binding enters the relay's status only in the VRF in which the
// interface installs routes (its basis). A remote release, which is a removal that `immediateSync`
// announced, removes the binding here too; a remote expiry does not. The published binding is
// always written before the relay's, so the reaction to that write finds nothing to do.
//
// Times from other devices are compared with ours on this device's clock (PeerClock.h). A device
// publishes its own bindings on its clock, and the copies that it holds of others' as their
// senders dated them: only its own tell how its clock reads, and a copy that it passes on is taken
// as dated, within the allowance that clocks may differ by. A copy is judged by the lifetime that
// it has left as its sender sees it, and enters the relay's status on this device's clock.
//
// Our own binding that comes back as another device's copy of it (the same client: DUID, IAID and
// address) is an echo, whatever its time reads after crossing two clocks: it stays ours.
//
// A release ends only the binding that it names: its prefix and interface, DUID and IAID, allotted
// no later. It is kept after its binding has gone, for as long as that binding would have lasted: a
// copy of it allotted before the release, from a device that has not heard of it yet, or in the
// snapshot of one that reconnects, is stale and must not bring it back. Another client's binding of
// the prefix is judged by the ordinary rules.
#pragma once

#include <set>

#include "DhcpRelay/delegation/PDSyncContainerGroup.h"
#include "DhcpRelay/delegation/PeerClock.h"

namespace Ip::Helper::DhcpRelay {

class SyncedPDStateSm : public Vek::Reactor {
 public:
  static constexpr const char* kTraceHandle = "DhcpRelayPDSyncSm";
  /// The bindings that one device may have here, as many clients as the relay follows on all
  /// subnets of its own (`numAllSubnetsHostsv6Max`, by default). Each costs memory, a route in the
  /// kernel and a share of every snapshot that this device sends.
  static constexpr std::size_t kMaxBindingsPerDevice = 65'536;
  /// The interfaces that the bindings of one device may name in full, one for each VLAN.
  static constexpr std::size_t kMaxIntfsPerDevice = 4'096;
  /// What the copy of one device's bindings may hold: its bindings, and its interfaces in the two
  /// collections that name them. A device at both bounds fits whole; more is never kept.
  static constexpr std::size_t kMaxCopyMembersPerDevice =
      kMaxBindingsPerDevice + 2 * kMaxIntfsPerDevice;

  struct Inputs {
    Fenna::Ptr<const PDSyncContainerGroup> pbSyncContainerGroup;
    Fenna::Ptr<PrefixDelegationSyncStatus> pbSyncStatus;
    Fenna::Ptr<Status> dhcpRelayStatus;
    /// A watch of the relay's status.
    Fenna::Ptr<const BindingWatch> localBindings;
    std::size_t maxBindingsPerDevice = kMaxBindingsPerDevice;
  };

  explicit SyncedPDStateSm(Inputs inputs);

  /// Merges no more, and keeps only the watches of the copies while those are emptied: destroyed
  /// whole, they would take as long as the copies.
  void stop();

 private:
  struct Remote {
    Vek::Owned<BindingWatch> bindings;
    Vek::Watch reactions;
    PeerClock clock;
    /// The bindings of the device that count against its bound.
    std::set<PrefixIntfId> taken;
  };

  void handleLocalPrefixBinding(const Pelko::IntfId& intf, const PrefixBinding& local);
  void handleLocalRemoval(const Pelko::IntfId& intf, const PrefixBinding& local);
  void handleLocalIntfVrf(const Pelko::IntfId& intf);
  void handleContainer(const Pelko::IpGenAddr& device);
  using Remotes = std::map<Pelko::IpGenAddr, Remote>;
  /// Keeps the watch of a copy that has gone until the copy is empty.
  void leave(Remotes::node_type gone);
  void handleRemoteBindingAttrs(const Pelko::IpGenAddr& device, const Pelko::IntfId& intf,
                                const PrefixBinding& remote);
  void handleRemoteRemoval(const Pelko::IpGenAddr& device, const Pelko::IntfId& intf,
                           const PrefixBinding& binding);
  /// Whether the device may have one more binding; counts and traces a refusal.
  bool mayTake(const Pelko::IpGenAddr& device, Remote& from, const PrefixIntfId& key);
  /// Writes a copy into the relay's status, allotted at `ours` on this device's clock.
  void localCopyIs(const Pelko::IntfId& intf, const PrefixBinding& copy, Fenna::Duration ours);
  /// The allotment time of a published binding on this device's clock: of our own as it stands, of
  /// a copy on the clock of a device that sends it as its own, and otherwise as it was dated.
  Fenna::Duration ourTime(const Pelko::IntfId& intf, const PrefixBinding& published) const;
  void countRefused(const Pelko::IpGenAddr& device);
  void countSyncOut();

  /// The client whose binding a release ended, and when.
  struct Released {
    Fenna::Bytes duid;
    U32 iaid = 0;
    /// On this device's clock.
    Fenna::Duration time = 0;
    /// The allotment time of the binding that it ended, as the device that allotted it dated it:
    /// that device, reconnecting, sends it so again, whatever its clock is taken to read by then.
    Fenna::Duration sent = 0;
  };
  struct Release {
    Released what;
    std::optional<Vek::Timer> end;
  };
  /// Holds the release until `until`, when the binding that it ended would have ended, on our
  /// clock. One release a prefix and interface, the latest.
  void releaseIs(const PrefixIntfId& key, Released what, Fenna::Duration until);
  /// Whether the binding, allotted at `ours` on this device's clock, is of the client that a
  /// release of its prefix and interface names, and allotted no later, on our clock or as dated
  /// beside the binding that the release ended. One allotted later ends the release.
  bool isReleased(const PrefixIntfId& key, const PrefixBinding& binding, Fenna::Duration ours);

  Inputs in_;
  /// The reactions of the running merge.
  Vek::Watch merging_;
  Remotes remotes_;
  /// The watches of copies that have gone, while they are emptied: one a device, the latest.
  Remotes leaving_;
  std::map<PrefixIntfId, Release> releases_;
  /// Set while a copy is written into the relay's status, whose reaction has nothing to publish.
  bool writingCopy_ = false;
};

}  // namespace Ip::Helper::DhcpRelay
