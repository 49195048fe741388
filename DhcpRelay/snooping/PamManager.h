// One family's capture: a module on each interface that is marked as desired and has a device.
#pragma once

#include "platform/services/EthDevPamManager.h"

namespace Bridging::DhcpSnooping {

/// The switch's own port, and the kernel device that is all there is of it.
inline constexpr const char* kCpuIntf = "Cpu";
inline constexpr const char* kCpuDevice = "cpu";

/// The bridges' trap looks through this many tags, as they stand on the wire, and takes every frame
/// with more whatever it holds; so do both families' capture filters.
inline constexpr U32 kMostTrappedTags = 4;

/// UDP to port 67 or 68, except later fragments. Behind a stack of tags, also UDP with IP options
/// whatever its ports; without one, UDP with options whose UDP header the kernel cannot find; and
/// every frame with more tags than the trap looks through: the parser refuses a stack, and counts
/// it. Frames are kept whole, up to the largest that a link carries.
Pelko::SockFilterProgram dhcpv4CaptureFilter();
/// UDP to port 546 or 547, behind extension headers too but not in a later fragment. Behind a stack
/// of tags, every extension header; without one, every chain of them that the kernel cannot read
/// to its UDP header; and every frame with more tags than the trap looks through. The parser
/// refuses all but the plain form, and counts the rest.
Pelko::SockFilterProgram dhcpv6CaptureFilter();

class PamManager : public Vek::Reactor {
 public:
  PamManager(Fenna::Ptr<const Interface::KniIntfStatusManager> intfStatusManager,
             Pelko::SockFilterProgram filter);

  Fenna::Ptr<Interface::PamDesiredIntfDir> pamDesiredIntfDir() { return desired_; }
  Fenna::Ptr<const Interface::EthDevPamCollection> ethDevPamCollection() const { return pams_; }

 private:
  Fenna::Ptr<Interface::PamDesiredIntfDir> desired_ = Fenna::make<Interface::PamDesiredIntfDir>();
  Fenna::Ptr<Interface::EthDevPamCollection> pams_ = Fenna::make<Interface::EthDevPamCollection>();
  Vek::Owned<Interface::EthDevPamManager> ethDevPamManager_;
};

}  // namespace Bridging::DhcpSnooping
