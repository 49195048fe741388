// Which bindings each client holds, here or at the MLAG peer. It keeps two rules: in one VRF a
// prefix belongs to one client, and a client lives on one interface.
#pragma once

#include <set>

#include "DhcpRelay/delegation/BindingStore.h"

namespace Ip::Helper::DhcpRelay {

class ClientPrefixMap {
 public:
  ClientPrefixMap(const DelegationInputs& inputs, const BindingStore& store)
      : in_(inputs), store_(store) {}

  /// Also records the interface as the client's. A binding without a DUID is left out.
  void addPrefix(const Pelko::IntfId& intf, const PrefixBinding& binding);

  /// For a binding that has gone; it stays recorded while the other side holds it for that client.
  void deletePrefix(const Pelko::IntfId& intf, const PrefixBinding& binding, Side otherSide);

  /// Releases what a binding that is about to be written, or has just appeared, makes stale.
  /// True when that very binding turned out to be the stale one.
  bool reconcile(const PrefixIntfId& key, const Fenna::Bytes& duid, Side side);

 private:
  struct Client {
    /// That of the latest binding.
    Pelko::IntfId intfId;
    std::set<PrefixIntfId> prefixes;
  };

  /// A local binding of another client on the very interface is not released: the binding that is
  /// about to be written takes its place.
  void releaseOtherClient(const PrefixIntfId& key, const Fenna::Bytes& duid, Side side);
  bool leaveOldIntf(const PrefixIntfId& key, const Fenna::Bytes& duid,
                    const PrefixBinding* existing);
  void erase(const Fenna::Bytes& duid, const PrefixIntfId& key);

  const DelegationInputs& in_;
  const BindingStore& store_;
  std::map<Fenna::Bytes, Client> clients_;
};

}  // namespace Ip::Helper::DhcpRelay
