#include "platform/services/IoctlDrvFab.h"

namespace Moro {
namespace {

class NoDevice : public IoctlDrvFab {
  S32 ioctl(std::string_view /*command*/) override { return kNotPresent; }
};

Fenna::Ptr<IoctlDrvFab> installed;

}  // namespace

Fenna::Ptr<IoctlDrvFab> ioctlDrvFabFactory() {
  if (installed) return installed;
  return Fenna::make<NoDevice>();
}

void ioctlDrvFabIs(Fenna::Ptr<IoctlDrvFab> driver) { installed = std::move(driver); }

}  // namespace Moro
