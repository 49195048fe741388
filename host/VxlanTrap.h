// The stand-in for a forwarding plane that traps DHCP out of VXLAN tunnels. While the switch
// "vxlan_dhcp_her_suppress" is on and a tunnel interface is up, it captures such packets on the
// routed interfaces of the default VRF and hands them, marked, to the agent on the tap "vxlan".
//
// It takes a copy, and never binds the UDP port: a kernel vxlan device on the same port can be
// made, set up and down and deleted at any time, and gets the packet too. Where no socket has the
// port, an nftables table that the process owns drops the unicast packets to the tunnels' endpoints
// that would otherwise draw ICMP. It takes only packets to an endpoint of the switch, and marks
// each with the interface that it arrived on, which the agent checks.
#pragma once

#include <map>
#include <set>

#include "host/Nftables.h"
#include "host/TapDevice.h"
#include "platform/net/Network.h"
#include "platform/runtime/Task.h"
#include "platform/services/EntityManager.h"
#include "platform/types/Fabric.h"
#include "platform/types/Ip.h"
#include "platform/types/KernelNetInfo.h"
#include "platform/types/Vxlan.h"

namespace Host {

class VxlanTrap : public Vek::Reactor {
 public:
  explicit VxlanTrap(Vaultra::EntityManager& em);

 private:
  /// What one UDP port needs.
  struct Listener {
    Listener(Pelko::Port port, const Pelko::Receiver& receiver);
    Listener(const Listener&) = delete;
    ~Listener() { capture->hasNotificationActiveIs(false); }

    Fenna::Ptr<Pelko::FrameSocket> capture;
  };

  /// The unicast endpoints of the tunnels that are up, with their ports.
  using Endpoints = std::set<std::pair<Pelko::IpGenAddr, Pelko::Port>>;

  void update();
  /// Throws std::runtime_error or Vek::Errno.
  void silence(const Endpoints& endpoints);
  void handleFrame(Pelko::Port port, const Pelko::Received& frame);
  bool endsHere(Pelko::Port port, const Pelko::IpGenAddr& destination) const;

  Fenna::Ptr<const Fabric::Switches> switches_;
  Fenna::Ptr<const Vxlan::VtiStatusDir> tunnels_;
  Fenna::Ptr<const KernelNetInfo::Status> kni_;
  Fenna::Ptr<const Ip::Status> ip_;
  Vek::Owned<TapDevice> tap_;
  std::map<Pelko::Port, Listener> listeners_;
  Nftables nftables_;
  /// What the table has.
  Endpoints silenced_;
  Moro::Task update_{*this, &VxlanTrap::update};
};

}  // namespace Host
