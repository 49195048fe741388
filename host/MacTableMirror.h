// Keeps the MAC table equal to what the VLANs' bridges have learnt.
#pragma once

#include "host/Netlink.h"
#include "platform/runtime/Task.h"
#include "platform/types/Bridging.h"
#include "platform/types/KernelNetInfo.h"

namespace Host {

class MacTableMirror : public Vek::Reactor {
 public:
  /// Throws Vek::Errno.
  MacTableMirror(Fenna::Ptr<const KernelNetInfo::Status> kni,
                 Fenna::Ptr<Shoal::Bridging::Status> table);

 private:
  struct Entry {
    Bridging::HostKey host;
    Pelko::IntfId port;
  };

  std::optional<Entry> parse(const nlmsghdr& message) const;
  void learn(const Entry& entry);
  void handleEvents();
  void resynchronise();

  Fenna::Ptr<const KernelNetInfo::Status> kni_;
  Fenna::Ptr<Shoal::Bridging::Status> table_;
  NetlinkSocket events_;
  Vek::FdWatch watch_{*this, &MacTableMirror::handleEvents};
  Moro::Task resync_{*this, &MacTableMirror::resynchronise};
};

}  // namespace Host
