// The stand-in for the forwarding driver behind the device "fabric". It records each command at
// "fabric/switches". No kernel device is made: the name is only listed among the kernel's.
#pragma once

#include "platform/runtime/Reactor.h"
#include "platform/services/EntityManager.h"
#include "platform/types/KernelNetInfo.h"

namespace Host {

inline constexpr const char* kFabricSwitchesPath = "fabric/switches";

class FabricDevice : public Vek::Reactor {
 public:
  explicit FabricDevice(Vaultra::EntityManager& em);
  ~FabricDevice() override;

 private:
  void keepListed();

  Fenna::Ptr<KernelNetInfo::Status> kni_;
};

}  // namespace Host
