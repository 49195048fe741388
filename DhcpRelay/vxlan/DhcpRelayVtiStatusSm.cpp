#include "DhcpRelay/vxlan/DhcpRelayVtiStatusSm.h"

#include <linux/filter.h>

#include "DhcpRelay/common/TunnelToggle.h"
#include "platform/runtime/Log.h"

namespace DhcpRelayCommon {
namespace {

using namespace Ip::Helper::DhcpRelay;
using Sm = DhcpRelayVtiStatusSm;

constexpr Fenna::Duration kRetryDelay = 5;

Pelko::SockFilterProgram trappedFramesOnly() {
  return {BPF_STMT(BPF_LD | BPF_H | BPF_ABS, offsetof(Pelko::EthHdr, ethType)),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, Pelko::kEthTypeVxlanTrap, 0, 1),
          BPF_STMT(BPF_RET | BPF_K, ~0U), BPF_STMT(BPF_RET | BPF_K, 0)};
}

}  // namespace

Sm::DhcpRelayVtiStatusSm(DhcpRelayVxlanSm& owner, Fenna::Ptr<const Vxlan::VtiStatus> vtiStatus)
    : owner_(owner),
      vtiStatus_(std::move(vtiStatus)),
      encapReplies_(toggleDhcpRelayTunnelEncapRepliesEnabled()) {
  TRACE_ENTRY();
  const auto handleVniVlanMap = [this](Bridging::VlanId vlan) {
    vniVlanMap_.update(*vtiStatus_, vlan);
  };
  on(vtiStatus_, &Vxlan::VtiStatus::vlanToVniMapAttr, handleVniVlanMap);
  on(vtiStatus_, &Vxlan::VtiStatus::operStatusAttr, &Sm::handleOperStatus);
  on(in_.kniRoot, &KernelNetInfo::Root::interfaceByDeviceNameAttr, &Sm::handleKernelDevice);
  if (encapReplies_) on(in_.dhcpRelayStatus, &Status::tunnelReplyAttr, &Sm::handleTunnelReply);

  for (const Bridging::VlanId vlan : vtiStatus_->vlanToVniMap().keys()) handleVniVlanMap(vlan);
  handleOperStatus();
}

Sm::~DhcpRelayVtiStatusSm() { TRACE(4, "{} deleted. Disabling PAMs", vtiStatus_->intfId()); }

void Sm::handleOperStatus() {
  TRACE(4, "{} {} PAMs", vtiStatus_->intfId(),
        vtiStatus_->isUp() ? "UP. Enabling" : "DOWN. Disabling");
  updatePams();
}

void Sm::handleTunnelReply() {
  TRACE(4, " tunnel reply: {}", in_.dhcpRelayStatus->tunnelReply());
  updatePams();
}

void Sm::handleKernelDevice(const Fenna::String& name) {
  if (name != Pelko::kVxlanTrapDevice) return;
  if (const auto device = in_.kniRoot->interfaceByDeviceName(name)) {
    TRACE(4, " dev {}, ifindex {}", name, device.ifIndex);
  } else {
    TRACE(4, " dev: {} deleted", name);
  }
  updatePams();
}

void Sm::updatePams() {
  for (const auto update : {&Sm::updateRxPam, &Sm::updateTxPams}) {
    try {
      (this->*update)();
    } catch (const Vek::Errno& error) {
      Vek::logError("{}: {}", vtiStatus_->intfId(), error.what());
      retry_.timeMinIs(Vek::System::currentTime() + kRetryDelay);
    }
  }
}

void Sm::updateRxPam() {
  const U32 ifIndex = in_.kniRoot->interfaceByDeviceName(Pelko::kVxlanTrapDevice).ifIndex;
  if (vtiStatus_->isUp() && vxlanDhcpRxPam_ && vxlanDhcpRxPam_->ifIndex() == ifIndex) return;
  readable_.clear();
  vxlanDhcpRxPam_ = nullptr;
  if (!vtiStatus_->isUp()) return;
  if (ifIndex == 0) {
    TRACE(4, " Skipping enabledIs because vxlan dev disappered");
    return;
  }
  vxlanDhcpRxPam_ = Fenna::make<Pelko::EthDevPam>(
      Pelko::kVxlanTrapDevice,
      Pelko::CaptureBinding{.ifIndex = ifIndex, .filter = trappedFramesOnly()});
  on(readable_, vxlanDhcpRxPam_, &Pelko::Pam::readableCountAttr, &Sm::handleVxlanDhcpRxPamReadable);
}

void Sm::updateTxPams() {
  using enum Pelko::AddressFamily;
  if (!encapReplies_ || !in_.dhcpRelayStatus->tunnelReply() || !vtiStatus_->isUp()) {
    vxlanDhcpTxPam_ = vxlanDhcp6TxPam_ = nullptr;
    return;
  }
  if (!vxlanDhcpTxPam_) vxlanDhcpTxPam_ = openTxPam("vxlanDhcpTxPam", ipv4);
  if (!vxlanDhcp6TxPam_ && isSimulation()) vxlanDhcp6TxPam_ = openTxPam("vxlanDhcp6TxPam", ipv6);
}

Fenna::Ptr<Pelko::UdpPam> Sm::openTxPam(const char* name, Pelko::AddressFamily family) const {
  // A reply that an underlay hop cannot carry whole is fragmented there, as the kernel's own
  // tunnels send: the first one to a smaller path would be lost otherwise.
  auto pam =
      Fenna::make<Pelko::UdpPam>(name, Pelko::UdpBinding{.family = family, .fragmentable = true});
  pam->txTtlIs(vtiStatus_->ttl());
  pam->sendsAtOnceIs(true);  // A reply that the kernel refuses counts as dropped.
  return pam;
}

}  // namespace DhcpRelayCommon
