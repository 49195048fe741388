// The kernel devices of one network namespace, at "kni/ns/<namespace>/status".
#pragma once

#include "platform/net/Address.h"
#include "platform/net/Names.h"
#include "platform/runtime/Entity.h"

namespace KernelNetInfo {

/// A lookup that finds nothing returns the default value, whose index is 0.
struct Interface {
  U32 ifIndex = 0;
  Fenna::String deviceName;
  Pelko::EthAddr addr;
  /// The bridge, or other device, of which it is a port; 0 if none.
  U32 master = 0;
  /// The largest IP packet that it carries; 0 where the kernel has not said.
  U32 mtu = 0;
  VEK_FIELDS(Interface, ifIndex, deviceName, addr, master, mtu);

  explicit operator bool() const { return ifIndex != 0; }
};

class Status : public Vek::Entity {
  VEK_ENTITY(Status);
  VEK_MAP(U32, Interface, interface);
  VEK_MAP(Fenna::String, Interface, interfaceByDeviceName);
};

/// The table indexes itself, so its root is the table.
using Root = Status;

inline std::string pathOf(const Pelko::NamespaceName& netNs) {
  return "kni/ns/" + netNs.stringValue() + "/status";
}

}  // namespace KernelNetInfo
