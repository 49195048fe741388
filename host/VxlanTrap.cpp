#include "host/VxlanTrap.h"

#include <netinet/in.h>

#include <limits>
#include <set>

#include "host/FabricDevice.h"
#include "host/VxlanFilter.h"
#include "platform/net/NetNs.h"
#include "platform/net/VxlanHdr.h"
#include "platform/runtime/Log.h"

namespace Host {
namespace {

using namespace Pelko;

constexpr Fenna::Duration kRetryDelay = 5;
/// How soon a port that somebody else had is taken once they let it go.
constexpr Fenna::Duration kHoldRetryDelay = 2;

/// None for a tagged frame: that is for the device of its VLAN, where it is captured again.
IpGenAddr destinationOf(const Pkt& frame) {
  const U16 type = frame.at<EthHdr>()->ethType;
  if (const auto* ip = frame.at<IpHdr>(sizeof(EthHdr)); ip && type == kEthTypeIp) return ip->dst;
  if (const auto* ip = frame.at<Ip6Hdr>(sizeof(EthHdr)); ip && type == kEthTypeIp6) return ip->dst;
  return {};
}

/// The agent tells by it where the packet came from.
U16 markOf(U32 arrivalIfIndex) {
  return arrivalIfIndex <= std::numeric_limits<U16>::max() ? U16(arrivalIfIndex) : 0;
}

}  // namespace

VxlanTrap::PortHolder::PortHolder(int family, Port port) : family_(family), port_(port) { retry(); }

// The socket is never read. There is none if the kernel lacks the family.
void VxlanTrap::PortHolder::retry() {
  Vek::Fd held(socket(family_, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!held) return;
  setSocketOption(held, SOL_SOCKET, SO_RCVBUF, 0);
  const auto bindTo = [&](const auto& address) {
    return ::bind(held.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  };
  bool bound = false;
  if (family_ == AF_INET6) {
    setSocketOption(held, IPPROTO_IPV6, IPV6_V6ONLY, 1);
    bound = bindTo(sockaddr_in6{AF_INET6, htons(port_)});
  } else {
    bound = bindTo(sockaddr_in{AF_INET, htons(port_)});
  }
  const char* name = family_ == AF_INET6 ? "IPv6" : "IPv4";
  if (!bound) {
    if (!std::exchange(waits_, true)) {
      Vek::logWarning("cannot hold UDP port {} over {} for VXLAN: {}; trying again", port_, name,
                      std::strerror(errno));
    }
    return;
  }
  if (std::exchange(waits_, false)) {
    Vek::logWarning("now holds UDP port {} over {} for VXLAN", port_, name);
  }
  socket_ = std::move(held);
}

VxlanTrap::Listener::Listener(Port port, const Receiver& receiver)
    : capture(network().openFrames({.filter = vxlanDhcpFilter(port)}, receiver)),
      holder4(AF_INET, port),
      holder6(AF_INET6, port) {}

VxlanTrap::VxlanTrap(Vaultra::EntityManager& em)
    : switches_(em.getEntity<Fabric::Switches>(kFabricSwitchesPath)),
      tunnels_(em.getEntity<Vxlan::VtiStatusDir>("interface/status/eth/vxlan")),
      kni_(em.mount<KernelNetInfo::Status>(
          KernelNetInfo::pathOf(NamespaceName::defaultNamespace()))),
      ip_(em.getEntity<Ip::Status>("ip/status")) {
  using Vxlan::VtiStatus, Vxlan::VtiStatusDir;
  const auto changed = [this](const auto&... /*key*/) { update_.scheduleTask(); };
  on(switches_, &Fabric::Switches::settingAttr, changed);
  on(tunnels_, &VtiStatusDir::vtiStatusAttr, changed);
  onEach(tunnels_, &VtiStatusDir::vtiStatusAttr, &VtiStatus::operStatusAttr, changed);
  onEach(tunnels_, &VtiStatusDir::vtiStatusAttr, &VtiStatus::udpPortAttr, changed);
  changed();
}

void VxlanTrap::update() {
  std::set<Port> ports;
  if (switches_->setting(Fabric::kVxlanDhcpHerSuppress)) {
    for (const auto& [intf, tunnel] : tunnels_->vtiStatus()) {
      if (tunnel->isUp()) ports.insert(tunnel->udpPort());
    }
  }
  std::erase_if(listeners_, [&](const auto& listener) { return !ports.contains(listener.first); });
  if (ports.empty()) return tap_.reset();
  try {
    if (!tap_) {
      tap_.emplace(kVxlanTrapDevice, nullptr, [this] {
        tap_.reset();
        update_.scheduleTask();
      });
    }
    bool waits = false;
    for (const Port port : ports) {
      const auto [listener, added] = listeners_.try_emplace(
          port, port, [this, port](const Received& frame) { handleFrame(port, frame); });
      for (PortHolder* holder : {&listener->second.holder4, &listener->second.holder6}) {
        if (!added && holder->waits()) holder->retry();
        waits |= holder->waits();
      }
    }
    if (waits) update_.scheduleTaskDelay(kHoldRetryDelay);
  } catch (const Vek::Errno& error) {
    Vek::logError("cannot trap VXLAN packets: {}", error.what());
    update_.scheduleTaskDelay(kRetryDelay);
  }
}

void VxlanTrap::handleFrame(Port port, const Received& frame) {
  // A frame from a bridge's port is seen there, and again on the bridge.
  if (!ip_->ipIntfStatusHas(kni_->interface(frame.ifIndex).deviceName)) return;
  const IpGenAddr destination = destinationOf(*frame.pkt);
  if (destination.empty() || !endsHere(port, destination)) return;
  insertVlanTag(*frame.pkt, markOf(frame.ifIndex), kEthTypeVxlanTrap);
  tap_->inject(frame.pkt->data());
}

/// Packets between other endpoints may be routed through this machine.
bool VxlanTrap::endsHere(Port port, const IpGenAddr& destination) const {
  return std::ranges::any_of(tunnels_->vtiStatus().items(), [&](const auto& entry) {
    return entry.second->udpPort() == port && entry.second->endsAt(destination);
  });
}

}  // namespace Host
