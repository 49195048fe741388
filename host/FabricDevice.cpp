#include "host/FabricDevice.h"

#include "platform/services/IoctlDrvFab.h"
#include "platform/types/Fabric.h"

namespace Host {
namespace {

// The kernel's indexes are positive ints, so no real device has this one.
constexpr U32 kIfIndex = 0x80000000;

class RecordingDriver : public Moro::IoctlDrvFab {
 public:
  explicit RecordingDriver(Fenna::Ptr<Fabric::Switches> switches)
      : switches_(std::move(switches)) {}

  S32 ioctl(std::string_view command) override {
    const bool value = command.ends_with(" 1");
    if (!value && !command.ends_with(" 0")) return -EINVAL;
    switches_->settingIs(std::string(command.substr(0, command.rfind(' '))), value);
    return 0;
  }

 private:
  Fenna::Ptr<Fabric::Switches> switches_;
};

}  // namespace

FabricDevice::FabricDevice(Vaultra::EntityManager& em)
    : kni_(em.mount<KernelNetInfo::Status>(
          KernelNetInfo::pathOf(Pelko::NamespaceName::defaultNamespace()))) {
  Moro::ioctlDrvFabIs(
      Fenna::make<RecordingDriver>(em.getEntity<Fabric::Switches>(kFabricSwitchesPath)));
  // A real device of that name takes the entry over, and takes it along when it goes.
  on(kni_, &KernelNetInfo::Status::interfaceByDeviceNameAttr, &FabricDevice::keepListed);
  keepListed();
}

FabricDevice::~FabricDevice() { Moro::ioctlDrvFabIs(nullptr); }

void FabricDevice::keepListed() {
  if (kni_->interfaceByDeviceNameHas(Moro::kFabricDevice)) return;
  kni_->interfaceByDeviceNameIs(Moro::kFabricDevice,
                                {.ifIndex = kIfIndex, .deviceName = Moro::kFabricDevice});
}

}  // namespace Host
