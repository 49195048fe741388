// Subscribes to the bindings of each configured remote device, files what arrives in the container
// group, and reports each connection in `remoteDeviceStatus`.
#pragma once

#include "DhcpRelay/delegation/PDSyncContainerGroup.h"
#include "platform/runtime/Disposal.h"

namespace Ip::Helper::DhcpRelay {

class PDRemoteDeviceSyncSm : public Vek::Reactor {
 public:
  static constexpr const char* kTraceHandle = "DhcpRelayPDSyncSm";

  struct Inputs {
    Fenna::Ptr<PDSyncContainerGroup> syncContainerGroup;
    Fenna::Ptr<const Config> dhcpRelayConfig;
    Fenna::Ptr<Status> dhcpRelayStatus;
    /// Empties the copies that go, of every device, and outlives this machine.
    Fenna::Ptr<Moro::Disposal> disposal;
  };

  explicit PDRemoteDeviceSyncSm(Inputs inputs);
  ~PDRemoteDeviceSyncSm() override;

 private:
  class QuonSyncStatusSm;

  void handleRemoteDevice(const Pelko::IpGenAddr& address);

  Inputs in_;
  Vek::OwnedMap<Pelko::IpGenAddr, QuonSyncStatusSm> quonSyncStatus_;
};

}  // namespace Ip::Helper::DhcpRelay
