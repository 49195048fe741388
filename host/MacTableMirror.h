// Keeps the MAC table equal to what the VLANs' bridges have learnt.
//
// A port can forge a new source address in every frame, and a bridge learns each one. So the
// mirror holds each VLAN's bridge to the table's own bound, where the kernel can limit what a
// bridge learns, and reads without bound in no turn: events in batches, and after an overrun a dump
// of the VLANs' bridges alone, that goes on over turns and stops once the table is full.
#pragma once

#include <map>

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
  void findBridges();
  /// Whether the device is a bridge; if so, limits what it learns. Throws Vek::Errno.
  bool limitLearning(NetlinkSocket& socket, U32 ifIndex);
  void resynchronise();
  void readDump();

  Fenna::Ptr<const KernelNetInfo::Status> kni_;
  Fenna::Ptr<Shoal::Bridging::Status> table_;
  NetlinkSocket events_;
  Vek::FdWatch watch_{*this, &MacTableMirror::handleEvents};
  /// The devices named for a VLAN, by index, and whether each is a bridge.
  std::map<U32, bool> vlanDevices_;
  /// The bridges whose tables the resynchronisation has yet to read, and the one that it reads.
  std::vector<U32> toDump_;
  std::optional<NetlinkSocket> dump_;
  bool dumpDisturbed_ = false;
  Moro::Task resync_{*this, &MacTableMirror::resynchronise};
  Moro::Task dumpPart_{*this, &MacTableMirror::readDump};
};

}  // namespace Host
