// All-subnets relay on one interface: DHCPv6 adds the clients that renew or rebind.
//
// Such a client walks the subnets that hold its address, from the most specific to the least and
// round again, three requests each. Its state is apart from that of its Solicits, counts as a host
// of its own, and is not ended by a reply.
#pragma once

#include "DhcpRelay/subnets/AllSubnetsIntfSm.h"

namespace Ip::Helper::DhcpRelay {

struct AllSubnetsRenewStatev6 : AllSubnetsState<IPv6> {
  static constexpr const char* kCreationTrace = " Number of all-subnets hosts: ";
  static constexpr const char* kExpiryTrace = " deleting smart relay renew state for client: ";

  /// The address that the client named when its gateway was last chosen by address.
  Pelko::Ip6Addr savedIaAddr;
};

class DhcpRelayAllSubnetsIntfSmv6 : public AllSubnetsIntfSm<IPv6> {
 public:
  explicit DhcpRelayAllSubnetsIntfSmv6(const Inputs& inputs);

  /// Counts one Renew or Rebind; `iaAddr` is the address in its IA_NA, or ::. Zero without an
  /// address, and for a new client whose address is in no subnet or for which there is no room.
  Gateway getGatewayIpForRenewPkt(const ClientKey& key, const Addr& iaAddr);

 private:
  using RenewingClients = ClientStates<IPv6, AllSubnetsRenewStatev6>;

  void renewCountIs(const ClientKey& key, RenewingClients::Client& client, U8 count);
  void moveToNextSubnet(const ClientKey& key, AllSubnetsRenewStatev6& state) const;

  RenewingClients renewingClients_;
};

}  // namespace Ip::Helper::DhcpRelay
