// What the switching hardware reports to the relay.
#pragma once

#include "platform/runtime/Entity.h"

namespace Ip::Helper::DhcpRelay {

/// The report of one hardware slice.
class ReqFloodDisableHwStatus : public Vek::Entity {
  VEK_ENTITY(ReqFloodDisableHwStatus);
  VEK_ATTR(bool, reqFloodDisabled);
};

}  // namespace Ip::Helper::DhcpRelay
