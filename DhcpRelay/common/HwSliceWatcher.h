// Follows one flag in the reports of the switching hardware, which come one for each slice. Flood
// restriction and snooping both keep their run control set until no slice reports the flag.
#pragma once

#include <algorithm>
#include <functional>

#include "DhcpRelay/common/DhcpAgentTypes.h"

namespace DhcpRelayCommon {

template <class Slice>
class HwSliceWatcher : public Vek::Reactor {
 public:
  struct Inputs {
    Fenna::Ptr<const Vek::Dir<Slice>> hwStatusDir;
    Vek::Scalar<bool> Slice::*flag;
    /// Runs when a slice's flag changes and when a slice is replaced or removed; not for a new one.
    std::function<void()> check;
  };

  explicit HwSliceWatcher(Inputs inputs) : in_(std::move(inputs)) {
    onEach(in_.hwStatusDir, &Vek::Dir<Slice>::entityAttr, in_.flag,
           [this](const Fenna::String& /*name*/) { in_.check(); });
    on(in_.hwStatusDir, &Vek::Dir<Slice>::entityAttr, &HwSliceWatcher::handleSlice);
    for (const Fenna::String& name : in_.hwStatusDir->entity().keys()) handleSlice(name, nullptr);
  }

  bool anySliceReports() const {
    return std::ranges::any_of(in_.hwStatusDir->entity().items(), [this](const auto& entry) {
      return ((*entry.second).*in_.flag).get();
    });
  }

 private:
  void handleSlice(const Fenna::String& name, const Fenna::Ptr<Slice>& previous) {
    TRACE(3, " {} slice : {}", in_.hwStatusDir->entityHas(name) ? "add" : "delete", name);
    if (previous) in_.check();
  }

  Inputs in_;
};

}  // namespace DhcpRelayCommon
