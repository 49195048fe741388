// Keeps one family's list of the servers that lack virtual subnet selection (RFC 6607). The reply
// path reports what it sees; a server is listed while some interface relays to it.
//
// A multicast or multi-homed DHCPv6 server answers from an address that is not configured. Such a
// stranger is listed too, until the next change of the configured servers.
#pragma once

#include "DhcpRelay/shadow/DhcpVrfSelectSm.h"

namespace Ip::Helper::DhcpRelay {

template <class Family>
class VssServersSm : public Vek::Reactor {
 public:
  using Servers = ServerInput<Family>;

  /// Creates the list in `status`, or prunes the one that is there. Deleting the machine leaves it.
  VssServersSm(Fenna::Ptr<const typename Servers::Dir> servers, Status& status);

  void unsupportedIs(const VrfIpPair& server, bool unsupported);

 private:
  void handleServerSet(const Pelko::IntfId& intf);
  void handleServerIp(const Pelko::IntfId& intf, const VrfIpSrcIntfSrcIp& server);
  void forgetStrangers();
  Vek::Map<VrfIpPair, bool>& list();

  Fenna::Ptr<const typename Servers::Dir> servers_;
  Fenna::Ptr<VssSubOptUnsupportedServers> unsupported_;
  std::map<Pelko::IntfId, std::set<VrfIpSrcIntfSrcIp>> counted_;
  /// How many of counted_ name each server; never 0.
  std::map<VrfIpPair, U32> uses_;
  std::set<VrfIpPair> strangers_;
};

}  // namespace Ip::Helper::DhcpRelay
