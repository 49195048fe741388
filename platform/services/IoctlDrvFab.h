// The way to the forwarding driver: text commands, such as "dhcp_copy_to_fabric 1", through the
// device "fabric". The host provides the device.
#pragma once

#include <cerrno>

#include "platform/runtime/Node.h"

namespace Moro {

inline constexpr const char* kFabricDevice = "fabric";

class IoctlDrvFab : public Fenna::Node {
 public:
  static constexpr S32 kNotYetCreated = -ENOENT;
  static constexpr S32 kNotPresent = -EEXIST;

  /// Negative for a failure: one of the two above, or another errno value negated.
  virtual S32 ioctl(std::string_view command) = 0;
};

/// Never null. Without a device every command fails with kNotPresent.
Fenna::Ptr<IoctlDrvFab> ioctlDrvFabFactory();

/// What the factory hands out from now on; null for no device.
void ioctlDrvFabIs(Fenna::Ptr<IoctlDrvFab> driver);

}  // namespace Moro
