#include "platform/runtime/Task.h"

namespace Moro {
namespace {

// Packets wait this long at most; the sockets buffer far more than arrives meanwhile.
constexpr Fenna::Duration kTimeSlice = 0.010;

}  // namespace

void Task::scheduleTaskDelay(Fenna::Duration delay) {
  const Fenna::Duration deadline = Vek::System::currentTime() + delay;
  if (deadline < timer_.timeMin()) timer_.timeMinIs(deadline);
}

bool Task::taskShouldYield() const { return Vek::System::currentTime() - startedAt_ >= kTimeSlice; }

void Task::run() {
  struct Finish {
    ~Finish() { startedAt = Fenna::kNever; }
    Fenna::Duration& startedAt;
  } const finish{startedAt_};
  startedAt_ = Vek::System::currentTime();
  handler_();
}

}  // namespace Moro
