#include "platform/services/EthDevPamManager.h"

#include "platform/runtime/Log.h"

namespace Interface {
namespace {

constexpr Fenna::Duration kRetryDelay = 5;

}  // namespace

EthDevPamManager::EthDevPamManager(Inputs inputs) : in_(std::move(inputs)) {
  on(in_.pamDesiredIntfDir, &PamDesiredIntfDir::intfDesiredAttr, &EthDevPamManager::handleIntf);
  on(in_.intfStatusManager->kernelIntfDir(), &DeviceIntfStatusDir::intfStatusAndDeviceNameAttr,
     &EthDevPamManager::handleIntf);
  on(in_.intfStatusManager->kniRoot(), &KernelNetInfo::Root::interfaceByDeviceNameAttr,
     [this](const Fenna::String& changed) {
       for (const auto& [intf, device] : in_.kernelOnlyInterface) {
         if (device == changed) handleIntf(intf);
       }
     });
  handleAllIntfs();
}

EthDevPamManager::~EthDevPamManager() {
  closeSocket();
  in_.ethDevPamCollection->ethDevPamDelAll();
}

void EthDevPamManager::handleAllIntfs() {
  for (const Pelko::IntfId& intf : in_.pamDesiredIntfDir->intfDesired().keys()) handleIntf(intf);
}

void EthDevPamManager::handleIntf(const Pelko::IntfId& intf) {
  const bool desired = in_.pamDesiredIntfDir->intfDesired(intf);
  const U32 ifIndex = desired ? ifIndexOf(intf) : 0;

  if (const auto open = in_.ethDevPamCollection->ethDevPam(intf)) {
    if (open->ifIndex() == ifIndex) return;
    if (pamByIfIndex_.get(open->ifIndex()) == open) pamByIfIndex_.take(open->ifIndex());
    in_.ethDevPamCollection->ethDevPamDel(intf);
  }
  if (ifIndex != 0 && openSocket()) {
    const auto pam = Fenna::make<Pelko::EthDevPam>(intf.stringValue(), ifIndex, socket_);
    pamByIfIndex_.put(ifIndex, pam);
    in_.ethDevPamCollection->ethDevPamIs(intf, pam);
  }
  if (pamByIfIndex_.empty()) closeSocket();
}

U32 EthDevPamManager::ifIndexOf(const Pelko::IntfId& intf) const {
  const auto alias = in_.kernelOnlyInterface.find(intf);
  if (alias == in_.kernelOnlyInterface.end()) return in_.intfStatusManager->device(intf).ifIndex;
  return in_.intfStatusManager->kniRoot()->interfaceByDeviceName(alias->second).ifIndex;
}

void EthDevPamManager::handleFrame(Pelko::Received frame) {
  if (const auto pam = pamByIfIndex_.get(frame.ifIndex)) pam->deliver(std::move(frame));
}

bool EthDevPamManager::openSocket() {
  if (socket_ || retry_.armed()) return bool(socket_);
  try {
    socket_ = Pelko::network().openFrames(
        {.netNs = in_.intfStatusManager->netNs(), .filter = in_.filter},
        [this](Pelko::Received frame) { handleFrame(std::move(frame)); });
  } catch (const Vek::Errno& error) {
    Vek::logError("{}", error.what());
    retry_.timeMinIs(Vek::System::currentTime() + kRetryDelay);
  }
  return bool(socket_);
}

void EthDevPamManager::closeSocket() {
  if (const auto socket = std::exchange(socket_, nullptr)) socket->hasNotificationActiveIs(false);
}

}  // namespace Interface
