// Follows every binding of a status: the relay's, the MLAG peer's, or one published for sync.
//
// A switch may hold a hundred thousand bindings, so each costs one record here and no machine of
// its own, and all who react to one status share one watch. The records are kept in a prefix
// index, by prefix and then interface, which makes them the index from a prefix to the interfaces
// that hold it and to the bindings that meet it.
#pragma once

#include "DhcpRelay/common/DhcpAgentTypes.h"
#include "platform/net/PrefixIndex.h"
#include "platform/runtime/ActivityManager.h"

namespace Ip::Helper::DhcpRelay {

struct PrefixIntfId {
  Pelko::Ip6Prefix prefix;
  Pelko::IntfId intfId;
  VEK_FIELDS(PrefixIntfId, prefix, intfId);
};

/// A binding comes with the default attributes, which mean that it has not been written yet.
inline bool isWritten(const PrefixBindingAttrs& attrs) { return attrs != PrefixBindingAttrs{}; }

/// Whether the two differ at most in their allotment times, as a copy as it was sent and as this
/// device keeps it on its own clock do.
inline bool isSameButAllotmentTime(PrefixBindingAttrs one, const PrefixBindingAttrs& other) {
  one.allotmentTime = other.allotmentTime;
  return one == other;
}

/// When the allotment ends, UTC; a valid lifetime of all ones is for ever.
inline Fenna::Duration validUntil(const PrefixBindingAttrs& attrs) {
  constexpr U32 kInfiniteLifetime = 0xffffffff;
  return attrs.validLifeTime == kInfiniteLifetime ? Fenna::kNever
                                                  : attrs.allotmentTime + attrs.validLifeTime;
}

/// Null when the status has no such interface or binding.
template <class Root>
Fenna::Ptr<const PrefixBinding> findBinding(const Root& status, const Pelko::IntfId& intf,
                                            const Pelko::Ip6Prefix& prefix) {
  const auto intfStatus = status.intfStatus(intf);
  return intfStatus ? intfStatus->prefixBinding(prefix) : nullptr;
}

/// Calls visit(interface, binding) for each binding of the status; it may remove any.
template <class Root, class Visitor>
void forEachBinding(const Root& status, Visitor visit) {
  for (const auto& [intf, intfStatus] : status.intfStatus()) {
    for (const auto& entry : intfStatus->prefixBinding()) visit(intf, *entry.second);
  }
}

/// A handler takes (interface, binding), and may take the previous attributes too.
class BindingSignal : public Vek::Signal {
 public:
  using Signal::Signal;

  template <class Handler>
  static void invoke(Handler& handler, const void* key, const void* previous) {
    const auto& [intf, binding] = *static_cast<const Subject*>(key);
    if constexpr (std::invocable<Handler&, const Pelko::IntfId&, const PrefixBinding&>) {
      handler(intf, *binding);
    } else {
      handler(intf, *binding, *static_cast<const PrefixBindingAttrs*>(previous));
    }
  }

 private:
  friend class BindingWatch;

  /// Copies, since a handler may remove the binding.
  struct Subject {
    Pelko::IntfId intf;
    Fenna::Ptr<const PrefixBinding> binding;
  };
  void announce(const Subject& subject, const PrefixBindingAttrs& previous = {}) const {
    publish(&subject, &previous);
  }
};

class BindingWatch : public Vek::Reactor {
 public:
  /// Which writes to a binding are changes: of its attributes, or of its DUID too. A change of the
  /// DUID alone does not tell the previous attributes.
  enum class Writes { addrAttrs, addrAttrsAndDuid };

  /// The bindings that are there at the start are not announced.
  template <class Root>
  explicit BindingWatch(const Fenna::Ptr<Root>& status, Writes writes = Writes::addrAttrs)
      : writes_(writes) {
    for (const auto& intf : status->intfStatus().keys()) handleIntfStatus(*status, intf, nullptr);
    on(status, &Root::intfStatusAttr, [this, status](const auto& intf, const auto& previous) {
      this->handleIntfStatus(*status, intf, previous);
    });
  }

  BindingSignal addedAttr{this};
  /// Also when another object takes the binding's place.
  BindingSignal changedAttr{this};
  /// The binding has left the status, alone or with its interface.
  BindingSignal removedAttr{this};
  BindingSignal expiredAttr{this};

  bool empty() const { return records_.empty(); }
  /// In ascending order.
  std::vector<Pelko::IntfId> intfsWith(const Pelko::Ip6Prefix& prefix) const;
  /// The bindings whose prefixes equal, cover or lie inside `prefix`.
  std::vector<PrefixIntfId> meeting(const Pelko::Ip6Prefix& prefix) const;

  /// When the binding is announced as expired, on the clock of Vek::System::currentTime.
  void expiryIs(const PrefixIntfId& key, Fenna::Duration deadline);

 private:
  struct Record {
    Fenna::Ptr<const PrefixBinding> binding;
    Vek::Watch watch;
    std::optional<Vek::Timer> expiry;
  };
  /// The records of one prefix, by interface.
  using Holders = std::map<Pelko::IntfId, Record>;

  template <class Root>
  void handleIntfStatus(const Root& status, const Pelko::IntfId& intf,
                        const decltype(status.intfStatus(intf))& previous) {
    const auto member = status.intfStatus(intf);
    const auto follow = [this, intf, member](const Pelko::Ip6Prefix& prefix) {
      handleBinding({prefix, intf}, member ? member->prefixBinding(prefix) : nullptr);
    };
    using Member = std::remove_cvref_t<decltype(*member)>;
    intfs_.erase(intf);
    if (member) on(intfs_[intf], member, &Member::prefixBindingAttr, follow);
    for (const auto& each : {member, previous}) {
      if (!each) continue;
      for (const auto& prefix : each->prefixBinding().keys()) follow(prefix);
    }
  }

  void handleBinding(const PrefixIntfId& key, const Fenna::Ptr<const PrefixBinding>& binding);
  void track(const PrefixIntfId& key, const Fenna::Ptr<const PrefixBinding>& binding);

  Writes writes_;
  std::map<Pelko::IntfId, Vek::Watch> intfs_;
  Pelko::Ip6PrefixIndex<Holders> records_;
};

}  // namespace Ip::Helper::DhcpRelay
