// Capture on many interfaces of one namespace: a module for each, and one socket behind them all.
// A socket each would exhaust the descriptors, and the kernel takes milliseconds to close one.
#pragma once

#include "platform/net/Pam.h"
#include "platform/runtime/ActivityManager.h"
#include "platform/services/IntfStatusManager.h"

namespace Interface {

class PamDesiredIntfDir : public Vek::Entity {
  VEK_ENTITY(PamDesiredIntfDir);
  VEK_SET(Pelko::IntfId, intfDesired);
};

class EthDevPamCollection : public Vek::Entity {
  VEK_ENTITY(EthDevPamCollection);
  VEK_MAP(Pelko::IntfId, Fenna::Ptr<Pelko::EthDevPam>, ethDevPam);
};

/// Keeps a module in the collection for each desired interface that has a kernel device, and
/// empties the collection when it goes. A socket that cannot be opened is logged and retried.
class EthDevPamManager : public Vek::Reactor {
 public:
  struct Inputs {
    Fenna::Ptr<const KniIntfStatusManager> intfStatusManager;
    Fenna::Ptr<const PamDesiredIntfDir> pamDesiredIntfDir;
    Fenna::Ptr<EthDevPamCollection> ethDevPamCollection;
    Pelko::SockFilterProgram filter;
    /// Interfaces that exist only as a kernel device of another name.
    std::map<Pelko::IntfId, Fenna::String> kernelOnlyInterface;
  };

  explicit EthDevPamManager(Inputs inputs);
  ~EthDevPamManager() override;

 private:
  void handleAllIntfs();
  void handleIntf(const Pelko::IntfId& intf);
  U32 ifIndexOf(const Pelko::IntfId& intf) const;
  void handleFrame(Pelko::Received frame);
  bool openSocket();
  void closeSocket();

  Inputs in_;
  Fenna::Ptr<Pelko::FrameSocket> socket_;
  Vek::Table<U32, Fenna::Ptr<Pelko::EthDevPam>> pamByIfIndex_;
  Vek::Timer retry_{*this, &EthDevPamManager::handleAllIntfs};
};

}  // namespace Interface
