// Interfaces and their operational state.
#pragma once

#include "platform/net/Address.h"
#include "platform/net/Names.h"
#include "platform/runtime/Entity.h"

namespace Interface {

// Vxlan::VtiStatus uses this type too, and names `up` as the value its attribute starts with.
VEK_ENUM(IntfOperStatus, down, up);

class IntfStatus : public Vek::Entity {
  VEK_MEMBER(IntfStatus, Pelko::IntfId, intfId);
  VEK_ATTR(IntfOperStatus, operStatus);
};

class AllIntfStatusDir : public Vek::Entity {
  VEK_ENTITY(AllIntfStatusDir);
  VEK_COLLECTION(Pelko::IntfId, IntfStatus, intfStatus);
};

/// Where an interface lives on this machine.
class IntfStatusLocal : public Vek::Entity {
  VEK_MEMBER(IntfStatusLocal, Pelko::IntfId, intfId);
  // KernelNetInfo::pathOf turns a name of this type into the path of that namespace's device
  // table.
  VEK_ATTR(Pelko::NamespaceName, netNsName);
};

class AllIntfStatusLocalDir : public Vek::Entity {
  VEK_ENTITY(AllIntfStatusLocalDir);
  VEK_COLLECTION(Pelko::IntfId, IntfStatusLocal, intfStatusLocal);
};

class VlanIntfStatus : public Vek::Entity {
  VEK_MEMBER(VlanIntfStatus, Pelko::IntfId, intfId);
  VEK_ATTR(IntfOperStatus, operStatus);
};

// The collection has the same name and key type as the one in AllIntfStatusDir but holds
// VlanIntfStatus, so the two directories are not interchangeable.
class VlanIntfStatusDir : public Vek::Entity {
  VEK_ENTITY(VlanIntfStatusDir);
  VEK_COLLECTION(Pelko::IntfId, VlanIntfStatus, intfStatus);
};

}  // namespace Interface
