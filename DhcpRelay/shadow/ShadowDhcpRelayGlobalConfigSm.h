// Global mode: writes the global servers into every interface that the selector has put into it,
// and copies the switches that belong to it. Exists while the configuration uses any of them.
#pragma once

#include "DhcpRelay/shadow/ShadowState.h"

namespace Ip::Helper::DhcpRelay {

class ShadowDhcpRelayGlobalConfigSm : public Vek::Reactor {
 public:
  /// `state` is the selector's, which outlives this machine.
  explicit ShadowDhcpRelayGlobalConfigSm(const ShadowState& state);
  /// Restores the defaults of all that it copied, except `interval`.
  ~ShadowDhcpRelayGlobalConfigSm() override;

  static bool isNeeded(const Config& config);

 private:
  static constexpr const char* kTraceHandle = ShadowState::kTraceHandle;

  template <class T>
  void mirror(Vek::Scalar<T> Config::*attr);
  template <class Family>
  void watchFamily();
  template <class Family>
  void updateAllShadowServersGlobal();
  template <class List>
  void updateShadowServerGlobal(const typename List::Key& key);
  template <class List>
  void handleServerGlobal(const typename List::Key& key);
  template <class Family>
  void handleActiveGlobalModeIntfs(const Pelko::IntfId& intf);
  template <class List, class Value>
  void addServer(const Pelko::IntfId& intf, const typename List::Key& key, const Value& value);

  const ShadowState& state_;
};

}  // namespace Ip::Helper::DhcpRelay
