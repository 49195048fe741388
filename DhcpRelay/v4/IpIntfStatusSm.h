// Keeps the addresses of one interface that relays in the lookup table, through changes of address
// and of VRF, and takes out exactly those when it goes.
#pragma once

#include "DhcpRelay/v4/IntfLookupTbl.h"
#include "platform/types/Ip.h"

namespace Ip::Helper::DhcpRelay {

class IpIntfStatusSm : public Vek::Reactor {
 public:
  struct Inputs {
    Fenna::Ptr<const IpIntfStatus> ipIntfStatus;
    /// Outlives the machine.
    IntfLookupTbl& intfLookupTbl;
  };

  explicit IpIntfStatusSm(Inputs inputs);
  ~IpIntfStatusSm() override { cleanUpIntfLookupTbl(); }

 private:
  void handleL3Status();
  void handleAddrOrVrfChange();
  void handleSecondaryChange(const Pelko::IpAddrWithMask& addr);
  void cleanUpIntfLookupTbl();

  IntfLookupTbl::Entry entryFor(const Pelko::IpAddrWithMask& addr) const;
  void enter(const IntfLookupTbl::Entry& entry);

  Inputs in_;
  std::set<IntfLookupTbl::Entry> entered_;
  Vek::Watch l3Status_;
};

}  // namespace Ip::Helper::DhcpRelay
