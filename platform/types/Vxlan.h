// VXLAN tunnel interfaces.
#pragma once

#include "platform/net/Address.h"
#include "platform/net/Names.h"
#include "platform/runtime/Entity.h"

namespace Vxlan {

class VtiStatusDir : public Vek::Entity {
  VEK_ENTITY(VtiStatusDir);
};

}  // namespace Vxlan
