// Keeps the three switches of the forwarding driver in step with the relay's status. A change sends
// its own switch; the appearance of the device "fabric" sends all three.
#pragma once

#include "DhcpRelay/common/DhcpAgentTypes.h"
#include "platform/runtime/TimerWheel.h"
#include "platform/services/IoctlDrvFab.h"
#include "platform/types/IpLocking.h"
#include "platform/types/KernelNetInfo.h"

namespace DhcpRelayCommon {

class DhcpRelayIoctlSm : public Vek::Reactor {
 public:
  struct Inputs {
    Fenna::Ptr<const Ip::Helper::DhcpRelay::Status> dhcpRelayStatus;
    Fenna::Ptr<const IpLocking::IpLockingStatus> ipLockingStatus;
    Fenna::Ptr<const KernelNetInfo::Root> kniRoot;
    Fenna::Ptr<const Moro::TimerWheel> timerWheel;
  };

  /// Whether any switch should be on.
  static bool isNeeded(const Inputs& inputs);

  explicit DhcpRelayIoctlSm(Inputs inputs);
  /// Sends all three once more, which turns them off when the machine is no longer needed.
  ~DhcpRelayIoctlSm() override;

 private:
  void handleKernelDevice(const Fenna::String& name);
  void handleIoctl();

  // These return the driver's result.
  S32 tryApplyAllIoctl();
  S32 handleTunnelReqDisableIoctl();
  S32 handleMlagPeerLinkReqDisableIoctl();
  S32 handleCopyToFabricIoctl();
  S32 handleIoctlCommon(const char* name, bool value);

  Inputs in_;
  Fenna::Ptr<Moro::IoctlDrvFab> driver_ = Moro::ioctlDrvFabFactory();
  Moro::Timer fabricDevCheckTimer_{*this, in_.timerWheel, &DhcpRelayIoctlSm::handleIoctl};
};

}  // namespace DhcpRelayCommon
