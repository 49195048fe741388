// The merge of bindings between the relay's status, what this device publishes, and what the
// remote devices publish.
//
// Every binding is published, whatever its origin; of two for one interface and prefix, the one
// allotted later wins. A remote binding enters the relay's status only in the VRF in which the
// interface installs routes (its basis). A remote release, which is a removal that `immediateSync`
// announced, removes the binding here too; a remote expiry does not. The published binding is
// always written before the relay's, so the reaction to that write finds nothing to do.
//
// A release, here or remote, is kept after its binding has gone, for as long as the binding that it
// released would have lasted: a copy allotted before the release, from a device that has not heard
// of it yet, or in the snapshot of one that reconnects, is stale and must not bring it back.
#pragma once

#include "DhcpRelay/delegation/BindingWatch.h"
#include "DhcpRelay/delegation/PDSyncContainerGroup.h"

namespace Ip::Helper::DhcpRelay {

class SyncedPDStateSm : public Vek::Reactor {
 public:
  static constexpr const char* kTraceHandle = "DhcpRelayPDSyncSm";

  struct Inputs {
    Fenna::Ptr<const PDSyncContainerGroup> pbSyncContainerGroup;
    Fenna::Ptr<PrefixDelegationSyncStatus> pbSyncStatus;
    Fenna::Ptr<Status> dhcpRelayStatus;
    /// A watch of the relay's status.
    Fenna::Ptr<const BindingWatch> localBindings;
  };

  explicit SyncedPDStateSm(Inputs inputs);

 private:
  struct Remote {
    Vek::Owned<BindingWatch> bindings;
    Vek::Watch reactions;
  };

  void handleLocalPrefixBinding(const Pelko::IntfId& intf, const PrefixBinding& local);
  void handleLocalRemoval(const Pelko::IntfId& intf, const PrefixBinding& local);
  void handleLocalIntfVrf(const Pelko::IntfId& intf);
  void handleContainer(const Pelko::IpGenAddr& device);
  void handleRemoteBindingAttrs(const Pelko::IntfId& intf, const PrefixBinding& remote);
  void handleRemoteRemoval(const PrefixDelegationSyncStatus& remote, const Pelko::IntfId& intf,
                           const PrefixBinding& binding);
  void countSyncOut();

  struct Release {
    Fenna::Duration time = 0;  // UTC, as allotment times are.
    std::optional<Vek::Timer> end;
  };
  /// `released` is what the release took away.
  void releaseIs(const PrefixIntfId& key, const PrefixBindingAttrs& release,
                 const PrefixBindingAttrs& released);
  /// Whether a copy with these attributes is older than a release of its binding.
  bool isReleased(const PrefixIntfId& key, const PrefixBindingAttrs& attrs);

  Inputs in_;
  std::map<Pelko::IpGenAddr, Remote> remotes_;
  std::map<PrefixIntfId, Release> releases_;
};

}  // namespace Ip::Helper::DhcpRelay
