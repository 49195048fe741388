// Follows every binding of one status, ours or the MLAG peer's.
//
// A switch may hold a hundred thousand bindings, so each costs one record here and no machine of
// its own. The records are ordered by prefix first, which makes them the index from a prefix to
// the interfaces that hold it.
#pragma once

#include "DhcpRelay/common/DhcpAgentTypes.h"
#include "platform/runtime/TimerWheel.h"

namespace Ip::Helper::DhcpRelay {

struct PrefixIntfId {
  Pelko::Ip6Prefix prefix;
  Pelko::IntfId intfId;
  VEK_FIELDS(PrefixIntfId, prefix, intfId);
};

/// A binding appears with default attributes, which mean that it has not been written yet.
inline bool isWritten(const PrefixBindingAttrs& attrs) { return attrs != PrefixBindingAttrs{}; }

inline bool isHostRoutePrefix(const Pelko::Ip6Prefix& prefix) {
  return prefix.len == Pelko::Ip6Addr::kBits;
}

class BindingTracker : public Vek::Reactor {
 public:
  using Handler = std::function<void(const Pelko::IntfId&, const PrefixBinding&)>;

  /// A handler may add and remove bindings, its own included. None runs for the bindings that the
  /// tracker finds when it is made.
  struct Handlers {
    Handler added;
    /// The attributes were written, or another object took the binding's place.
    std::function<void(const Pelko::IntfId&, const PrefixBinding&,
                       const PrefixBindingAttrs& previous)>
        changed;
    /// The binding has left the status, alone or with its interface.
    Handler removed;
    Handler expired;
  };

  template <class AnyStatus>
  BindingTracker(Fenna::Ptr<const AnyStatus> status, Fenna::Ptr<const Moro::TimerWheel> timerWheel,
                 Handlers handlers)
      : timerWheel_(std::move(timerWheel)), handlers_(std::move(handlers)) {
    for (const auto& [intf, member] : status->intfStatus()) {
      followIntf(intf, member);
      for (const auto& [prefix, binding] : member->prefixBinding()) track({prefix, intf}, binding);
    }
    on(status, &AnyStatus::intfStatusAttr,
       [this, status](const Pelko::IntfId& intf, const auto& previous) {
         handleIntfStatus(intf, status->intfStatus(intf), previous.get());
       });
  }

  /// In ascending order.
  std::vector<Pelko::IntfId> intfsWith(const Pelko::Ip6Prefix& prefix) const;

  /// When `expired` runs for the binding, on the clock of Vek::System::currentTime.
  void expiryIs(const PrefixIntfId& key, Fenna::Duration deadline);

 private:
  struct Record {
    Fenna::Ptr<const PrefixBinding> binding;
    Vek::Watch watch;
    std::optional<Moro::Timer> expiry;
  };
  using Records = std::map<PrefixIntfId, Record>;

  template <class Member>
  void followIntf(const Pelko::IntfId& intf, const Fenna::Ptr<Member>& member) {
    on(intfs_[intf], member, &std::remove_const_t<Member>::prefixBindingAttr,
       [this, intf, member](const Pelko::Ip6Prefix& prefix) {
         handleBinding({prefix, intf}, member->prefixBinding(prefix));
       });
  }

  template <class Member>
  void handleIntfStatus(const Pelko::IntfId& intf, const Fenna::Ptr<const Member>& member,
                        const Member* previous) {
    intfs_.erase(intf);
    if (member) followIntf(intf, member);
    for (const Member* each : {member.get(), previous}) {
      if (!each) continue;
      for (const auto& prefix : each->prefixBinding().keys()) {
        handleBinding({prefix, intf}, member ? member->prefixBinding(prefix) : nullptr);
      }
    }
  }

  void handleBinding(const PrefixIntfId& key, const Fenna::Ptr<const PrefixBinding>& binding);
  void track(const PrefixIntfId& key, const Fenna::Ptr<const PrefixBinding>& binding);

  Fenna::Ptr<const Moro::TimerWheel> timerWheel_;
  Handlers handlers_;
  std::map<Pelko::IntfId, Vek::Watch> intfs_;
  Records records_;
};

}  // namespace Ip::Helper::DhcpRelay
