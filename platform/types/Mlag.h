// The MLAG pair, and the bindings of the other switch in it.
#pragma once

#include "platform/types/DhcpRelayStatus.h"

namespace Mlag {

VEK_ENUM(MlagState, inactive, active);

class Status : public Vek::Entity {
  VEK_ENTITY(Status);
  VEK_ATTR(MlagState, mlagState);
};

}  // namespace Mlag

namespace MlagP2p::DhcpRelay {

class IntfStatus : public Vek::Entity {
  VEK_MEMBER(IntfStatus, Pelko::IntfId, intfId);
  VEK_COLLECTION(Pelko::Ip6Prefix, Ip::Helper::DhcpRelay::PrefixBinding, prefixBinding);
};

}  // namespace MlagP2p::DhcpRelay

namespace MlagDhcpRelay {

class Status : public Vek::Entity {
  VEK_ENTITY(Status);
  VEK_COLLECTION(Pelko::IntfId, MlagP2p::DhcpRelay::IntfStatus, intfStatus);
  /// Rises when the peer fails, before its bindings are withdrawn.
  VEK_ATTR(bool, failover);
};

}  // namespace MlagDhcpRelay
