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
// senders dated them: only its own, as it allots them, tell how its clock reads, and a copy that it
// passes on is taken as dated, within the allowance that clocks may differ by. Either way nothing
// was allotted after it was sent: on this device's clock a copy ranks no later than its arrival, so
// a binding that a server gives here after it is the later one, however far ahead its sender's
// clock is. A copy is judged by the lifetime that it has left as its sender sees it, and enters the
// relay's status on this device's clock, which a step moves; what is published stays as it came.
// docs/architecture.md lists each comparison and the clocks of its two sides.
//
// Our own binding that comes back unchanged as another device's copy of it is an echo. A copy of
// our client that differs is a renewal elsewhere, and is judged by the ordinary rules.
//
// A release ends only the binding that it names: its prefix and interface, DUID and IAID, allotted
// no later. It is kept after its binding has gone, for as long as that binding would have lasted: a
// copy of it allotted before the release, from a device that has not heard of it yet, or in the
// snapshot of one that reconnects, is stale and must not bring it back. Another client's binding of
// the prefix is judged by the ordinary rules, and ends no release but its own. A binding that
// another client's takes the place of has ended as surely, and is kept so.
//
// What the merge knows of the devices outlives it, in SyncRecords.
#pragma once

#include <set>

#include "DhcpRelay/delegation/PDSyncContainerGroup.h"
#include "DhcpRelay/delegation/SyncRecords.h"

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
    /// Kept from one run of the merge to the next.
    Fenna::Ptr<SyncRecords> records;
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
  };

  /// Publishes what the relay's status holds, copies as they came where that is known.
  void publishAll();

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
  /// Whether the device may have the binding here; counts and traces a refusal.
  bool mayTake(const Pelko::IpGenAddr& device, const PrefixIntfId& key);
  /// Writes a copy into the relay's status, allotted at `ours` on this device's clock.
  void localCopyIs(const Pelko::IntfId& intf, const PrefixBinding& copy, Fenna::Duration ours);
  /// The allotment time of a published binding on this device's clock: of our own as it stands, of
  /// a copy as it was taken.
  Fenna::Duration ourTime(const Pelko::IntfId& intf, const PrefixBinding& published) const;
  /// Whether the relay's status holds the published copy as it came but for its allotment time,
  /// which this clock has moved.
  bool isMovedCopy(const PrefixIntfId& key, const PrefixBinding& published,
                   const PrefixBinding& local) const;
  void countRefused(const Pelko::IpGenAddr& device);
  void countSyncOut();

  /// Whether the binding, allotted at `ours` on this device's clock, is of a client whose release
  /// of its prefix and interface came later, or is the very binding that the release ended. One
  /// allotted later ends the release.
  bool isReleased(const PrefixIntfId& key, const PrefixBinding& binding, Fenna::Duration ours);
  /// Another client's binding, allotted at `ours`, takes the place of the published one, which
  /// has ended then as if it had been released.
  void supersede(const PrefixIntfId& key, const PrefixBinding& published, const PrefixBinding& by,
                 Fenna::Duration ours);

  Inputs in_;
  /// The reactions of the running merge.
  Vek::Watch merging_;
  Remotes remotes_;
  /// The watches of copies that have gone, while they are emptied: one a device, the latest.
  Remotes leaving_;
  SyncRecords& records_;
  /// Set while a copy is written into the relay's status, whose reaction has nothing to publish.
  bool writingCopy_ = false;
};

}  // namespace Ip::Helper::DhcpRelay
