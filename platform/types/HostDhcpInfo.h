// What snooping has learnt from the requests of the hosts that port authentication profiles.
#pragma once

#include "platform/net/Address.h"
#include "platform/net/Names.h"
#include "platform/runtime/Entity.h"

namespace DhcpLib {

/// An option that the request did not have is empty.
struct HostDhcpInfo {
  Pelko::EthAddr macAddr;
  Fenna::String hostname;
  /// Option codes in decimal, joined by commas: "1,3,6".
  Fenna::String parameterRequestList;
  Fenna::String vendorClassId;
  VEK_FIELDS(HostDhcpInfo, macAddr, hostname, parameterRequestList, vendorClassId);
};

class VlanHostDhcpInfo : public Vek::Entity {
  VEK_MEMBER(VlanHostDhcpInfo, Bridging::VlanId, vlanId);
  VEK_MAP(Pelko::EthAddr, HostDhcpInfo, hostDhcpInfo);
};

class HostDhcpInfoTable : public Vek::Entity {
  VEK_ENTITY(HostDhcpInfoTable);
  VEK_COLLECTION(Bridging::VlanId, VlanHostDhcpInfo, vlanHostDhcpInfo);
};

}  // namespace DhcpLib
