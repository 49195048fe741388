// The stand-in for a forwarding plane that traps DHCP out of VXLAN tunnels. While the switch
// "vxlan_dhcp_her_suppress" is on and a tunnel interface is up, it captures such packets on the
// routed interfaces of the default VRF and hands them, marked, to the agent on the tap "vxlan".
//
// It takes a copy: a kernel vxlan device on the same port gets the packet too. It takes only
// packets to an endpoint of the switch, and marks each with the interface that it arrived on, which
// the agent checks.
#pragma once

#include <map>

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
  /// Keeps the kernel from answering the port's datagrams of one family with ICMP. Somebody else
  /// may have the port, a kernel vxlan device say: then it is taken when they let it go.
  class PortHolder {
   public:
    PortHolder(int family, Pelko::Port port);
    /// Whether it waits for the port.
    bool waits() const { return waits_; }
    void retry();

   private:
    int family_;
    Pelko::Port port_;
    Vek::Fd socket_;
    bool waits_ = false;
  };

  /// What one UDP port needs.
  struct Listener {
    Listener(Pelko::Port port, const Pelko::Receiver& receiver);
    Listener(const Listener&) = delete;
    ~Listener() { capture->hasNotificationActiveIs(false); }

    Fenna::Ptr<Pelko::FrameSocket> capture;
    PortHolder holder4;
    PortHolder holder6;
  };

  void update();
  void handleFrame(Pelko::Port port, const Pelko::Received& frame);
  bool endsHere(Pelko::Port port, const Pelko::IpGenAddr& destination) const;

  Fenna::Ptr<const Fabric::Switches> switches_;
  Fenna::Ptr<const Vxlan::VtiStatusDir> tunnels_;
  Fenna::Ptr<const KernelNetInfo::Status> kni_;
  Fenna::Ptr<const Ip::Status> ip_;
  Vek::Owned<TapDevice> tap_;
  std::map<Pelko::Port, Listener> listeners_;
  Moro::Task update_{*this, &VxlanTrap::update};
};

}  // namespace Host
