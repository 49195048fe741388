// Keeps one interface's member of the effective configuration in step with its own configuration.
#pragma once

#include "DhcpRelay/shadow/ShadowState.h"

namespace Ip::Helper::DhcpRelay {

class ShadowIntfConfigSm : public Vek::Reactor {
 public:
  /// `state` is the selector's, which outlives this machine.
  ShadowIntfConfigSm(const ShadowState& state, Fenna::Ptr<const IntfConfig> own,
                     Fenna::Ptr<IntfConfig> shadow);
  /// The interface stops being overridden; its shadow member is left to the selector.
  ~ShadowIntfConfigSm() override;

 private:
  static constexpr const char* kTraceHandle = ShadowState::kTraceHandle;

  template <class T>
  void mirror(Vek::Scalar<T> IntfConfig::*attr);
  template <class Family>
  void watchFamily();
  template <class List>
  void handleServer(const typename List::Key& key);
  template <class Family>
  void handleAllServers();
  template <class Family>
  void handleDisabled();

  const Pelko::IntfId& intf() const { return own_->intfId(); }

  const ShadowState& state_;
  Fenna::Ptr<const IntfConfig> own_;
  Fenna::Ptr<IntfConfig> shadow_;
};

}  // namespace Ip::Helper::DhcpRelay
