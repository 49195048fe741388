// Keeps the MAC table equal to what the VLANs' bridges have learnt.
//
// A port can forge a new source address in every frame, and a bridge learns each one. So the
// mirror holds each VLAN's bridge to the table's own bound, where the kernel can limit what a
// bridge learns, and reads without bound in no turn: events in batches, and after an overrun a dump
// that goes on over turns and stops once the table is full.
#pragma once

#include <set>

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
  bool full() const;
  void learn(const Entry& entry);
  void handleEvents();
  void limitLearning();
  void limitLearning(NetlinkSocket& socket, const KernelNetInfo::Interface& bridge);
  void resynchronise();
  void readDump();

  Fenna::Ptr<const KernelNetInfo::Status> kni_;
  Fenna::Ptr<Shoal::Bridging::Status> table_;
  NetlinkSocket events_;
  Vek::FdWatch watch_{*this, &MacTableMirror::handleEvents};
  /// The devices, by index, whose learning has been seen to.
  std::set<U32> limited_;
  /// The dump that is being read, if any.
  std::optional<NetlinkSocket> dump_;
  Moro::Task resync_{*this, &MacTableMirror::resynchronise};
  Moro::Task dumpPart_{*this, &MacTableMirror::readDump};
};

}  // namespace Host
