#include "host/VxlanTrap.h"

#include <limits>

#include "host/FabricDevice.h"
#include "host/VxlanFilter.h"
#include "platform/net/NetNs.h"
#include "platform/net/VxlanHdr.h"
#include "platform/runtime/Log.h"

namespace Host {
namespace {

using namespace Pelko;

constexpr Fenna::Duration kRetryDelay = 5;
constexpr std::string_view kTable = "inet dhcp_relay_vxlan";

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

// The kernel answers a datagram to a port that no socket has with ICMP, after the input hook: a
// packet that finds a socket there, the kernel vxlan device's say, is left to it. The capture has
// its copy before the hook. The kernel sends no ICMP for other than unicast.
std::string tableCommands() {
  return fmt::format(
      "add table {0} {{ flags owner; }}\n"
      "add chain {0} input {{ type filter hook input priority filter; }}\n"
      "add chain {0} unheld\n"
      "add rule {0} unheld socket transparent 0 return\n"
      "add rule {0} unheld socket transparent 1 return\n"
      "add rule {0} unheld drop\n",
      kTable);
}

}  // namespace

VxlanTrap::Capture::Capture(VxlanTrap& trap, const std::set<Port>& ports) : trap_(trap) {
  // Letting go of the capture may end this object: the tap outlives its handler, the trap all.
  tap_.emplace(kVxlanTrapDevice, nullptr, [&trap = trap_] {
    trap.capture_.reset();
    trap.update_.scheduleTask();
  });
  portsAre(ports);
}

void VxlanTrap::Capture::portsAre(const std::set<Port>& ports) {
  std::erase_if(listeners_, [&](const auto& listener) { return !ports.contains(listener.first); });
  for (const Port port : ports) {
    if (listeners_.contains(port)) continue;
    const Receiver receiver = [this, port](const Received& frame) { handleFrame(port, frame); };
    listeners_.try_emplace(port, network().openFrames({.filter = vxlanDhcpFilter(port)}, receiver));
  }
}

void VxlanTrap::Capture::handleFrame(Port port, const Received& frame) {
  // A frame from a bridge's port is seen there, and again on the bridge.
  if (!trap_.ip_->ipIntfStatusHas(trap_.kni_->interface(frame.ifIndex).deviceName)) return;
  const IpGenAddr destination = destinationOf(*frame.pkt);
  if (destination.empty() || !trap_.endsHere(port, destination)) return;
  insertVlanTag(*frame.pkt, markOf(frame.ifIndex), kEthTypeVxlanTrap);
  tap_->inject(frame.pkt->data());
}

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
  onEach(tunnels_, &VtiStatusDir::vtiStatusAttr, &VtiStatus::localVtepAddrAttr, changed);
  onEach(tunnels_, &VtiStatusDir::vtiStatusAttr, &VtiStatus::vArpVtepAddrAttr, changed);
  onEach(tunnels_, &VtiStatusDir::vtiStatusAttr, &VtiStatus::localVtepAddr6Attr, changed);
  onEach(tunnels_, &VtiStatusDir::vtiStatusAttr, &VtiStatus::vArpVtepAddr6Attr, changed);
  onEach(tunnels_, &VtiStatusDir::vtiStatusAttr, &VtiStatus::operStatusAttr, changed);
  onEach(tunnels_, &VtiStatusDir::vtiStatusAttr, &VtiStatus::udpPortAttr, changed);
  changed();
}

void VxlanTrap::update() {
  std::set<Port> ports;
  Endpoints endpoints;
  if (switches_->setting(Fabric::kVxlanDhcpHerSuppress)) {
    for (const auto& [intf, tunnel] : tunnels_->vtiStatus()) {
      if (!tunnel->isUp()) continue;
      ports.insert(tunnel->udpPort());
      for (const IpGenAddr endpoint :
           {IpGenAddr(tunnel->localVtepAddr()), IpGenAddr(tunnel->vArpVtepAddr()),
            IpGenAddr(tunnel->localVtepAddr6()), IpGenAddr(tunnel->vArpVtepAddr6())}) {
        if (!endpoint.isZero() && tunnel->udpPort() != 0) {
          endpoints.emplace(endpoint, tunnel->udpPort());
        }
      }
    }
  }
  try {
    if (ports.empty()) {
      capture_.reset();
    } else if (capture_) {
      capture_->portsAre(ports);
    } else {
      capture_.emplace(*this, ports);
    }
  } catch (const Vek::Errno& error) {
    Vek::logError("cannot trap VXLAN packets: {}", error.what());
    update_.scheduleTaskDelay(kRetryDelay);
  }
  try {
    silence(endpoints);
  } catch (const std::runtime_error& error) {
    Vek::logError("cannot keep the kernel from answering tunnelled packets with ICMP: {}",
                  error.what());
    update_.scheduleTaskDelay(kRetryDelay);
  }
}

void VxlanTrap::silence(const Endpoints& endpoints) {
  if (endpoints.empty()) {
    nftables_.close();
    silenced_.clear();
    return;
  }
  if (nftables_.isOpen() && endpoints == silenced_) return;
  std::string commands =
      nftables_.isOpen() ? fmt::format("flush chain {} input\n", kTable) : tableCommands();
  for (const auto& [endpoint, port] : endpoints) {
    commands +=
        fmt::format("add rule {} input meta pkttype host {} daddr {} udp dport {} jump unheld\n",
                    kTable, endpoint.isV4() ? "ip" : "ip6", endpoint, port);
  }
  try {
    nftables_.run(commands);
  } catch (const std::runtime_error&) {
    // What the kernel has is not known: it is made anew.
    nftables_.close();
    silenced_.clear();
    throw;
  }
  silenced_ = endpoints;
}

/// Packets between other endpoints may be routed through this machine.
bool VxlanTrap::endsHere(Port port, const IpGenAddr& destination) const {
  return std::ranges::any_of(tunnels_->vtiStatus().items(), [&](const auto& entry) {
    return entry.second->udpPort() == port && entry.second->endsAt(destination);
  });
}

}  // namespace Host
