// The device "cpu": a frame that is sent on it with the tag of VLAN N arrives, without the tag, on
// the interface "VlanN", and on none of its ports.
//
// No socket can put a frame into a bridge's own stack; a traffic control redirect can. So the frame
// is read from the tap, stripped, and sent on the tap once more, where one filter redirects the
// untagged frames to the VLAN in question. The filter goes with the tap; the bridges are untouched.
#pragma once

#include "host/Netlink.h"
#include "host/TapDevice.h"
#include "platform/net/Network.h"
#include "platform/types/KernelNetInfo.h"

namespace Host {

class CpuDevice : public Vek::Reactor {
 public:
  /// Throws Vek::Errno. `gone` as TapDevice's: the device has been deleted, and this is of no
  /// more use.
  CpuDevice(Fenna::Ptr<const KernelNetInfo::Status> kni, TapDevice::Gone gone);

 private:
  void handleFrame(Pelko::Pkt& frame);
  /// Each returns 0 or an errno value.
  int addQdisc();
  int redirectTo(U32 ifIndex);
  int request(const nlmsghdr& message);

  Fenna::Ptr<const KernelNetInfo::Status> kni_;
  Vek::Owned<TapDevice> tap_;
  U32 ifIndex_ = 0;
  /// The device to which the filter redirects.
  U32 target_ = 0;
  Fenna::Ptr<Pelko::NetlinkSocket> netlink_;
  Fenna::Ptr<Pelko::FrameSocket> frames_;
};

}  // namespace Host
