// Tells of configured relay interfaces that do not exist, a misspelt name say, which would
// otherwise relay nothing without a word: their status says that they are absent, and standard
// error says so once when they are configured (for all of them at once at start) and once when
// they appear.
#pragma once

#include <set>

#include "DhcpRelay/common/DhcpAgentTypes.h"
#include "platform/types/Interface.h"

namespace Ip::Helper::DhcpRelay {

class AbsentIntfsSm : public Vek::Reactor {
 public:
  struct Inputs {
    Fenna::Ptr<const Config> config;
    /// Every interface that exists.
    Fenna::Ptr<const Interface::AllIntfStatusDir> allIntfStatusDir;
    Fenna::Ptr<Status> status;
  };

  /// Subscribes after whatever makes the interfaces' status members, so that it finds them.
  explicit AbsentIntfsSm(Inputs inputs);

 private:
  bool isAbsent(const Pelko::IntfId& intf) const;
  void handleIntfConfig(const Pelko::IntfId& intf);
  void handleIntf(const Pelko::IntfId& intf);
  void handleIntfStatus(const Pelko::IntfId& intf);

  Inputs in_;
  std::set<Pelko::IntfId> absent_;
};

}  // namespace Ip::Helper::DhcpRelay
