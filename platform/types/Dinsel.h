// Host names to be resolved, and their answers.
#pragma once

#include "platform/net/Address.h"
#include "platform/runtime/Entity.h"

namespace Dinsel {

class ResolutionRequestDir : public Vek::Entity {
  VEK_ENTITY(ResolutionRequestDir);
  /// The value is the requester's own use count.
  VEK_MAP(Fenna::String, U32, request);
};

class ResolutionRecord : public Vek::Entity {
  VEK_MEMBER(ResolutionRecord, Fenna::String, hostname);
  VEK_SET(Pelko::IpAddr, ipAddress);
};

class ResolutionRecordDir : public Vek::Entity {
  VEK_ENTITY(ResolutionRecordDir);
  VEK_COLLECTION(Fenna::String, ResolutionRecord, record);
};

}  // namespace Dinsel
