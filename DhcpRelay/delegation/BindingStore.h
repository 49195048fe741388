// Finds, writes and releases bindings. The store only writes the relay's status: timers, routes and
// the client prefix map follow from the notifications.
#pragma once

#include "DhcpRelay/delegation/BindingWatch.h"
#include "DhcpRelay/delegation/DelegationInputs.h"

namespace Ip::Helper::DhcpRelay {

/// Whose binding it is.
enum class Side { local, peer };

inline bool isHostRoutePrefix(const Pelko::Ip6Prefix& prefix) {
  return prefix.len == Pelko::Ip6Addr::kBits;
}

class BindingStore {
 public:
  /// The inputs and the watches must outlive the store.
  BindingStore(const DelegationInputs& inputs, const BindingWatch& local, const BindingWatch& peer)
      : in_(inputs), local_(local), peer_(peer) {}

  Fenna::Ptr<const PrefixBinding> getPrefixBinding(const Pelko::IntfId& intf,
                                                   const Pelko::Ip6Prefix& prefix, Side side) const;
  /// The local binding, or else the peer's.
  Fenna::Ptr<const PrefixBinding> getPrefixBinding(const Pelko::IntfId& intf,
                                                   const Pelko::Ip6Prefix& prefix) const;

  /// The interfaces on which either side holds the prefix, in ascending order.
  std::vector<Pelko::IntfId> intfsWith(const Pelko::Ip6Prefix& prefix) const;

  /// The bindings of one side whose prefixes equal, cover or lie inside `prefix`.
  std::vector<PrefixIntfId> meeting(const Pelko::Ip6Prefix& prefix, Side side) const {
    return (side == Side::local ? local_ : peer_).meeting(prefix);
  }

  /// Calls visit(binding) for each binding of one side on the interface; it may remove any.
  template <class Visit>
  void forEachBinding(const Pelko::IntfId& intf, Side side, Visit visit) const {
    const auto walk = [&](const auto& member) {
      if (!member) return;
      for (const auto& [prefix, binding] : member->prefixBinding()) visit(std::as_const(*binding));
    };
    side == Side::local ? walk(in_.dhcpRelayStatus->intfStatus(intf))
                        : walk(in_.mlagDhcpRelayStatus->intfStatus(intf));
  }

  /// Creates or renews a binding, allotted now, if the interface relays in the binding's VRF.
  void addBinding(const Pelko::IntfId& intf, const Pelko::Ip6Prefix& prefix,
                  PrefixBindingAttrs attrs, const Fenna::Bytes& duid) const;

  /// Rewrites the binding with `immediateSync` and then removes it. Other devices tell a release
  /// from an expiry by that rewrite, so a binding that only the peer holds gets a momentary copy.
  void releaseBinding(const Pelko::IntfId& intf, const Pelko::Ip6Prefix& prefix,
                      PrefixBindingAttrs attrs, const Fenna::Bytes& duid) const;
  /// With the binding's own values.
  void releaseBinding(const Pelko::IntfId& intf, const PrefixBinding& binding) const {
    releaseBinding(intf, binding.prefix(), binding.addrAttrs(), binding.duid());
  }

  /// Removes a local binding without the rewrite.
  void removeBinding(const Pelko::IntfId& intf, const Pelko::Ip6Prefix& prefix) const;

 private:
  const DelegationInputs& in_;
  const BindingWatch& local_;
  const BindingWatch& peer_;
};

}  // namespace Ip::Helper::DhcpRelay
