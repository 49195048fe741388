// Decides whether bindings are exchanged with remote devices: while at least one is configured,
// unless MLAG or the feature toggle holds the exchange back. While they are, it keeps the listener
// that serves the published bindings, the subscriptions to the other devices, and the merge.
#pragma once

#include "DhcpRelay/delegation/PDRemoteDeviceSyncSm.h"
#include "DhcpRelay/delegation/SyncedPDStateSm.h"
#include "platform/services/QuonSyncListener.h"
#include "platform/types/Mlag.h"

namespace Ip::Helper::DhcpRelay {

class PDSyncSm : public Vek::Reactor {
 public:
  static constexpr const char* kTraceHandle = "DhcpRelaySmv6";

  struct Inputs {
    Fenna::Ptr<const ShadowConfig> dhcpRelayShadowConfig;
    Fenna::Ptr<Status> dhcpRelayStatus;
    Fenna::Ptr<PrefixDelegationSyncStatus> quonSyncDhcpRelayStatus;
    Fenna::Ptr<const Mlag::Status> mlagStatus;
    Fenna::Ptr<Vaultra::EntityManager> em;
    /// A watch of the relay's status.
    Fenna::Ptr<const BindingWatch> localBindings;
    /// Where the releases are kept; null for none but the program's memory.
    Fenna::Ptr<SyncReleases> syncReleases;
  };

  /// Reads the toggle itself. Create it after the persistence machine, and delete it after.
  explicit PDSyncSm(Inputs inputs);
  ~PDSyncSm() override;

 private:
  void handleRemoteDeviceConfig();
  void createPDSyncSms();
  void deletePDSyncSms();
  void handleListenStatus();

  Inputs in_;
  /// Live on after the exchange stops, while what it had copied, and then what it published, are
  /// emptied.
  Vek::Owned<Moro::Disposal> disposal_;
  Vek::Owned<Moro::Disposal> publishedDisposal_;
  Vek::Owned<Orvn::QuonSync::Listener> listener_;
  Vek::Watch listenStatus_;
  Vek::Owned<PDRemoteDeviceSyncSm> pdRemoteDeviceSyncSm_;
  /// What the merge knows of the devices, from one run of it to the next.
  Vek::Owned<SyncRecords> records_;
  /// Stopped while the exchange is, until it starts again.
  Vek::Owned<SyncedPDStateSm> syncedPDStateSm_;
};

}  // namespace Ip::Helper::DhcpRelay
