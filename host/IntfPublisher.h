// Writes one kernel link into the interface and IP entities, in the order that the agent relies
// on: an entry is created empty or down and then filled, and is emptied before it is deleted.
#pragma once

#include "host/NamespaceMirror.h"
#include "platform/services/StateDocument.h"
#include "platform/types/Interface.h"

namespace Host {

class IntfPublisher {
 public:
  /// Leaves alone what `given`, which must outlive it, gives.
  IntfPublisher(const Vaultra::EntityManager& em, const Vaultra::StateDocument& given);

  void publish(const Pelko::IntfId& intf, const Link& link, const L3::VrfName& vrf,
               const Pelko::NamespaceName& netNs);
  void withdraw(const Pelko::IntfId& intf);

  /// A VRF's lists of interfaces exist before any interface is in them, and go after the last.
  void vrfIs(const L3::VrfName& vrf);
  void vrfDel(const L3::VrfName& vrf);

 private:
  void operStatusIs(const Pelko::IntfId& intf, bool up);
  void routedIs(const Pelko::IntfId& intf, const Link& link, const L3::VrfName& vrf);
  void routedDel(const Pelko::IntfId& intf);
  void addressesAre(Ip::IpIntfStatus& status, const Link& link);
  void addressesAre(Ip6::IntfStatus& status, const Link& link);
  void configuredAre(Ip::IpIntfStatus& status, const Link& link);
  void configuredAre(Ip6::IntfStatus& status, const Link& link);
  void leaveVrf(const L3::Intf::Status& l3);
  template <class Family>
  void routedIs(typename Ip::Layer3<Family>::Status& tree, const Fenna::Ptr<L3::Intf::Status>& l3,
                const Link& link);

  const Vaultra::StateDocument& given_;
  Fenna::Ptr<Interface::AllIntfStatusDir> all_;
  Fenna::Ptr<Interface::AllIntfStatusLocalDir> local_;
  Fenna::Ptr<Interface::VlanIntfStatusDir> vlans_;
  Fenna::Ptr<Ip::Status> ip_;
  Fenna::Ptr<Ip6::Status> ip6_;
  Vek::Table<Pelko::IntfId, Fenna::Ptr<L3::Intf::Status>> l3_;
};

}  // namespace Host
