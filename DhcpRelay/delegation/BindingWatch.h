// Follows every binding of a status (the relay's, or one published for sync) and reports each
// change to one handler. The bindings that are there at the start are not reported.
#pragma once

#include "DhcpRelay/common/DhcpAgentTypes.h"

namespace Ip::Helper::DhcpRelay {

struct BindingChange {
  const Pelko::IntfId& intf;
  const Pelko::Ip6Prefix& prefix;
  /// Empty for a binding that comes, which has the default attributes until it is filled in.
  std::optional<PrefixBindingAttrs> before;
  /// Null for a binding that goes.
  Fenna::Ptr<const PrefixBinding> binding;
};

/// Null when the status has no such interface or binding.
template <class Root>
Fenna::Ptr<const PrefixBinding> findBinding(const Root& status, const Pelko::IntfId& intf,
                                            const Pelko::Ip6Prefix& prefix) {
  const auto intfStatus = status.intfStatus(intf);
  return intfStatus ? intfStatus->prefixBinding(prefix) : nullptr;
}

/// Calls visit(interface, binding) for each binding of the status.
template <class Root, class Visitor>
void forEachBinding(const Root& status, Visitor visit) {
  for (const auto& [intf, intfStatus] : status.intfStatus()) {
    for (const auto& entry : intfStatus->prefixBinding()) visit(intf, *entry.second);
  }
}

template <class Root>
class BindingWatch : public Vek::Reactor {
 public:
  using Handler = std::function<void(const BindingChange&)>;
  /// Which writes to a binding are reported. For any but `addrAttrs`, `before` stays empty.
  enum class Writes { addrAttrs, any };

  BindingWatch(Fenna::Ptr<const Root> status, Writes writes, Handler handler)
      : status_(std::move(status)), writes_(writes), handler_(std::move(handler)) {
    on(status_, &Root::intfStatusAttr, &BindingWatch::handleIntfStatus);
    for (const auto& [intf, intfStatus] : status_->intfStatus()) {
      intfs_.emplace(intf, *this, intfStatus);
    }
  }

 private:
  using Intf = std::remove_reference_t<decltype(*Root().intfStatus(Pelko::IntfId()))>;

  class IntfWatch : public Vek::Reactor {
   public:
    IntfWatch(const BindingWatch& owner, Fenna::Ptr<const Intf> intf)
        : owner_(owner), intf_(std::move(intf)) {
      // These lambdas exist once a binding, so they capture as little as they can.
      if (owner.writes_ == Writes::any) {
        onEach(intf_, &Intf::prefixBindingAttr, &PrefixBinding::anyAttr,
               [this](const Pelko::Ip6Prefix& prefix) { report(prefix, std::nullopt); });
      } else {
        onEach(intf_, &Intf::prefixBindingAttr, &PrefixBinding::addrAttrsAttr,
               [this](const Pelko::Ip6Prefix& prefix, const PrefixBindingAttrs& before) {
                 report(prefix, before);
               });
      }
      on(intf_, &Intf::prefixBindingAttr,
         [this](const Pelko::Ip6Prefix& prefix, const Fenna::Ptr<PrefixBinding>& previous) {
           report(prefix, previous ? std::optional(previous->addrAttrs()) : std::nullopt);
         });
    }

   private:
    void report(const Pelko::Ip6Prefix& prefix, std::optional<PrefixBindingAttrs> before) const {
      owner_.handler_({intf_->intfId(), prefix, std::move(before), intf_->prefixBinding(prefix)});
    }

    const BindingWatch& owner_;
    Fenna::Ptr<const Intf> intf_;
  };

  void handleIntfStatus(const Pelko::IntfId& intf, const Fenna::Ptr<Intf>& previous) {
    intfs_.erase(intf);
    if (previous) {
      for (const auto& [prefix, binding] : previous->prefixBinding()) {
        handler_({intf, prefix, binding->addrAttrs(), nullptr});
      }
    }
    const auto current = status_->intfStatus(intf);
    if (!current) return;
    intfs_.emplace(intf, *this, current);
    for (const auto& [prefix, binding] : current->prefixBinding()) {
      handler_({intf, prefix, std::nullopt, binding});
    }
  }

  Fenna::Ptr<const Root> status_;
  Writes writes_;
  Handler handler_;
  Vek::OwnedMap<Pelko::IntfId, IntfWatch> intfs_;
};

}  // namespace Ip::Helper::DhcpRelay
