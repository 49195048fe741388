// The DHCPv4 relay's sockets in one VRF: UDP port 67, on which everything arrives and requests
// leave; a raw module for replies, as a client has no address yet that ARP could find; and the ways
// of the namespace.
#pragma once

#include "DhcpRelay/common/DhcpRelayCommon.h"
#include "DhcpRelay/common/OwnAddresses.h"
#include "platform/net/Pam.h"

namespace Ip::Helper::DhcpRelay {

class DhcpRelaySm;

class DhcpVrfSm : public Vek::Reactor {
 public:
  /// Throws Vek::Errno when a socket cannot be opened. `dhcpRelaySm` owns the machine.
  DhcpVrfSm(L3::VrfName vrfName, const Pelko::NamespaceName& netNs, DhcpRelaySm& dhcpRelaySm);

  Pelko::UdpPam& udpPam() const { return *udpPam_; }
  Pelko::RawTxPam& rawTxPam() const { return *rawTxPam_; }
  const Interface::KniIntfStatusManager& intfStatusManager() const { return *intfStatusManager_; }

  /// The interface through which the kernel routes a request sent from `source` (zero: the
  /// kernel chooses) to `address`, or the empty identifier. `named` says who chose `address`.
  Pelko::IntfId getEgressIntf(
      Pelko::IpAddr address, Pelko::IpAddr source,
      Pelko::WayTable::Named named = Pelko::WayTable::Named::byConfiguration) const;
  /// Whether the kernel routes a request sent from `source` to `address` by `intf`.
  bool routesBy(const Pelko::IpGenAddr& address, Pelko::IpAddr source,
                const Pelko::IntfId& intf) const;

 private:
  void handleDscp();
  void handleReadableCount();

  L3::VrfName vrfName_;
  DhcpRelaySm& dhcpRelaySm_;
  Fenna::Ptr<const Interface::KniIntfStatusManager> intfStatusManager_;
  Fenna::Ptr<Pelko::UdpPam> udpPam_;
  Fenna::Ptr<Pelko::RawTxPam> rawTxPam_;
  Fenna::Ptr<Pelko::WayTable> ways_;
};

}  // namespace Ip::Helper::DhcpRelay
