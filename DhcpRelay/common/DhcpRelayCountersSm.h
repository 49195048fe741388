// Publishes the agent's own counters, which change with every packet, in the relay status: a few
// seconds after the first change of a burst, or at once on request. Serves the reset commands.
#pragma once

#include "DhcpRelay/common/DhcpAgentTypes.h"
#include "platform/runtime/TimerWheel.h"

namespace Ip::Helper::DhcpRelay {

/// Interfaces that `from` lacks stay in `to` as they are.
void copyDhcpRelayCounters(const CounterStatus& from, CounterStatus& to);

class DhcpRelayCountersSm : public Vek::Reactor {
 public:
  struct Inputs {
    Fenna::Ptr<const CounterConfig> dhcpRelayCounterConfig;
    Fenna::Ptr<Status> dhcpRelayStatus;
    Fenna::Ptr<CounterStatus> counterStatus;
    Fenna::Ptr<const Moro::TimerWheel> timerWheel;
  };

  /// Counting goes on from what an earlier run has published.
  explicit DhcpRelayCountersSm(const Inputs& inputs);

 private:
  void handleCounterIntfStatus(const Pelko::IntfId& intf);
  void handleCounterUpdateRequest();
  void handleCoalescedUpdates();
  void resetAllCounters();
  void resetCounters(const Pelko::IntfId& intf);
  void doScheduleCounterUpdate();
  void doUpdateCountersLocalToVaultra();

  Fenna::Ptr<const CounterConfig> config_;
  Fenna::Ptr<CounterStatus> local_;
  Fenna::Ptr<CounterStatus> published_;
  Moro::Timer publication_;  // Armed while a publication is pending.
};

}  // namespace Ip::Helper::DhcpRelay
