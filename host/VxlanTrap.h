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
  /// The tap and the captures that feed it, which come and go together: nothing is captured for a
  /// tap that is gone. If the tap is deleted, the whole goes, and the trap makes it again.
  class Capture : public Vek::Reactor {
   public:
    /// Throws Vek::Errno.
    Capture(VxlanTrap& trap, const std::set<Pelko::Port>& ports);
    /// Throws Vek::Errno.
    void portsAre(const std::set<Pelko::Port>& ports);

   private:
    struct Listener {
      explicit Listener(Fenna::Ptr<Pelko::FrameSocket> socket) : socket(std::move(socket)) {}
      Listener(const Listener&) = delete;
      ~Listener() { socket->hasNotificationActiveIs(false); }

      Fenna::Ptr<Pelko::FrameSocket> socket;
    };

    void handleFrame(Pelko::Port port, const Pelko::Received& frame);

    VxlanTrap& trap_;
    Vek::Owned<TapDevice> tap_;
    std::map<Pelko::Port, Listener> listeners_;
  };

  /// The unicast endpoints of the tunnels that are up, with their ports.
  using Endpoints = std::set<std::pair<Pelko::IpGenAddr, Pelko::Port>>;

  void update();
  /// Throws std::runtime_error or Vek::Errno.
  void silence(const Endpoints& endpoints);
  bool endsHere(Pelko::Port port, const Pelko::IpGenAddr& destination) const;

  Fenna::Ptr<const Fabric::Switches> switches_;
  Fenna::Ptr<const Vxlan::VtiStatusDir> tunnels_;
  Fenna::Ptr<const KernelNetInfo::Status> kni_;
  Fenna::Ptr<const Ip::Status> ip_;
  Vek::Owned<Capture> capture_;
  Nftables nftables_;
  /// What the table has.
  Endpoints silenced_;
  Moro::Task update_{*this, &VxlanTrap::update};
};

}  // namespace Host
