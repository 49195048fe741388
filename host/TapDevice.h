// A tap in the program's own namespace: a device on which the agent and the stand-in for the
// hardware exchange frames. It is up and has no address, and goes with this object or the process.
//
// It keeps itself up: set down by somebody, it is set up again at once, before the next frame that
// it is given. Deleted or renamed, it is of no more use, and its owner makes a new one.
#pragma once

#include <functional>

#include "host/Netlink.h"
#include "platform/net/Pkt.h"
#include "platform/runtime/ActivityManager.h"

namespace Host {

class TapDevice : public Vek::Reactor {
 public:
  /// Gets each frame that is sent out of the device. It may let go of the tap.
  using Receiver = std::function<void(Pelko::Pkt& frame)>;
  /// Hears that somebody has deleted or renamed the device, which has been logged; the tap is of
  /// no more use, and its owner makes a new one. It may let go of the tap.
  using Gone = std::function<void()>;

  /// Throws Vek::Errno, for instance when the name is taken.
  explicit TapDevice(std::string name, Receiver receiver = nullptr, Gone gone = nullptr);

  /// The frame arrives on the device as if from a wire, which is set up again first if somebody has
  /// set it down since the last notice. A frame that it does not take is logged.
  void inject(Fenna::ByteView frame);

 private:
  void handleReadable();
  void handleLinkEvents();
  /// Sets the device up if somebody has set it down; false if that failed, which is logged.
  bool keepUp();
  /// Stops, and tells the owner.
  void lose();

  std::string name_;
  Receiver receiver_;
  Gone gone_;
  Vek::Fd fd_;
  U32 ifIndex_ = 0;
  Vek::Fd control_;
  NetlinkSocket links_;
  Vek::FdWatch watch_{*this, &TapDevice::handleReadable};
  Vek::FdWatch linkWatch_{*this, &TapDevice::handleLinkEvents};
};

}  // namespace Host
