// Resolves host names to IPv4 addresses as the machine is set up to (hosts file, resolv.conf), in
// the process's own namespace, and never blocks.
//
// A record appears after its request, never inside it, is published empty, and goes with the
// request or with this machine. A name is looked up again when its answer expires. An answer that
// the name has no address empties the record; when no name server answers, the last addresses stay
// in use (RFC 8767). New addresses join before old ones leave.
#pragma once

#include "platform/runtime/Reactor.h"
#include "platform/types/Dinsel.h"

namespace Dinsel {

class NameSm;

class DinselSm : public Vek::Reactor {
 public:
  DinselSm(Fenna::Ptr<ResolutionRecordDir> records,
           Fenna::Ptr<const ResolutionRequestDir> requests);
  ~DinselSm() override;

 private:
  void handleRequest(const Fenna::String& hostname);

  Fenna::Ptr<ResolutionRecordDir> records_;
  Fenna::Ptr<const ResolutionRequestDir> requests_;
  Vek::OwnedMap<Fenna::String, NameSm> names_;
};

}  // namespace Dinsel
