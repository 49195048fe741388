// A tap in the program's own namespace: a device on which the agent and the stand-in for the
// hardware exchange frames. It is up and has no address, and goes with this object or the process.
// If somebody deletes it, it is made again.
#pragma once

#include <functional>

#include "platform/net/Pkt.h"
#include "platform/runtime/ActivityManager.h"

namespace Host {

class TapDevice : public Vek::Reactor {
 public:
  /// Gets each frame that is sent out of the device. It may let go of the tap.
  using Receiver = std::function<void(Pelko::Pkt& frame)>;

  /// Throws Vek::Errno, for instance when the name is taken.
  explicit TapDevice(std::string name, Receiver receiver = nullptr);

  /// The frame arrives on the device as if from a wire. A failure is logged.
  void inject(Fenna::ByteView frame);

 private:
  /// Throws Vek::Errno.
  void create();
  void handleReadable();
  /// Makes the device again, and tries later if it cannot.
  void recreate();

  std::string name_;
  Receiver receiver_;
  Vek::Fd fd_;
  Vek::FdWatch watch_{*this, &TapDevice::handleReadable};
  Vek::Timer retry_{*this, &TapDevice::recreate};
  /// The device could not be made again; that has been logged.
  bool failing_ = false;
};

}  // namespace Host
