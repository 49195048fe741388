/*
 * Counts frames through tables of member pointers, where a row stands for an event and a column
 * for a direction. The update functions pick a row and leave the rest to count, for a VLAN and its
 * interfaces, or to countDebug, for the totals with a row for each drop reason. Reset and copy
 * walk the same tables, so a counter added to a table is covered by them too. The numeric values
 * of Row, Direction and ErrorType are indices into these tables, so their order must match the
 * rows and columns.
 */
#include "DhcpRelay/snooping/DhcpSnoopingCounter.h"

#include <array>

#include "platform/runtime/Clock.h"

namespace Bridging::DhcpSnooping {
namespace {

/// Rows of counters, each with one for requests and one for responses.
template <class E, std::size_t kRows>
using Counters = std::array<std::array<Vek::Scalar<U64> E::*, 2>, kRows>;

// kDropped is the last row of the packet table, but in the debug table it is the first of the drop
// reasons.
enum Row { kReceived, kForwarded, kDropped };

// VlanStatus and CounterIntfStatus name their counters alike, so one template serves both.
template <class E>
constexpr Counters<E, 3> kPktCounters{{
    {&E::requestsReceivedAttr, &E::repliesReceivedAttr},
    {&E::requestsForwardedAttr, &E::repliesForwardedAttr},
    {&E::requestsDroppedAttr, &E::repliesDroppedAttr},
}};

// From kDropped on, in the order of ErrorType.
constexpr Counters<DebugCounters, 7> kDebugCounters{{
    {&DebugCounters::requestsReceivedAttr, &DebugCounters::responsesReceivedAttr},
    {&DebugCounters::requestsForwardedAttr, &DebugCounters::responsesForwardedAttr},
    {&DebugCounters::requestsDropVlanIdErrAttr, &DebugCounters::responsesDropVlanIdErrAttr},
    {&DebugCounters::requestsDropParseErrAttr, &DebugCounters::responsesDropParseErrAttr},
    {&DebugCounters::requestsDropDhcpOpErrAttr, &DebugCounters::responsesDropDhcpOpErrAttr},
    {&DebugCounters::requestsDropInfoOptErrAttr, &DebugCounters::responsesDropInfoOptErrAttr},
    {&DebugCounters::requestsDropDisabledAttr, &DebugCounters::responsesDropDisabledAttr},
}};

// Direction is the column: request is 0 and response is 1.
void increment(auto& entity, const auto& row, Direction direction) {
  auto& counter = entity.*row[std::size_t(direction)];
  counter.is(counter.get() + 1);
}

// Also stamps the time of the reset, so the entity must have lastResetTime as well as the
// counters.
void reset(auto& entity, const auto& counters) {
  for (const auto& row : counters) {
    for (const auto counter : row) (entity.*counter).is(0);
  }
  entity.lastResetTimeIs(Vek::System::currentTime());
}

template <class E>
void copy(const auto& counters, const E& from, E& to) {
  for (const auto& row : counters) {
    for (const auto counter : row) (to.*counter).is((from.*counter).get());
  }
}

// With both, the VLAN and the interface each gain one; with intf the VLAN is passed over, and with
// vlan the function returns before it touches an interface.
void count(Row row, Status& status, VlanId vlan, Direction direction, const Pelko::IntfId& intf,
           CountOn countOn) {
  const auto entry = status.vlanStatus(vlan);
  if (!entry) return;
  if (countOn != CountOn::intf) increment(*entry, kPktCounters<VlanStatus>[row], direction);
  if (countOn == CountOn::vlan) return;
  // The interface's entry is made on its first count, so an interface without traffic has none.
  increment(*entry->counterIntfStatusIs(intf), kPktCounters<CounterIntfStatus>[row], direction);
  entry->intfCounterUpdatedInc();
}

void countDebug(std::size_t row, Status& status, Direction direction) {
  if (const auto& debug = status.debugCounters()) increment(*debug, kDebugCounters[row], direction);
}

}  // namespace

void updateReceivedPktCounter(Status& status, VlanId vlan, Direction direction,
                              const Pelko::IntfId& intf, CountOn countOn) {
  count(kReceived, status, vlan, direction, intf, countOn);
}

void updateForwardedPktCounter(Status& status, VlanId vlan, Direction direction,
                               const Pelko::IntfId& intf, CountOn countOn) {
  count(kForwarded, status, vlan, direction, intf, countOn);
}

void updateDroppedPktCounter(Status& status, VlanId vlan, Direction direction,
                             const Pelko::IntfId& intf, CountOn countOn) {
  count(kDropped, status, vlan, direction, intf, countOn);
}

void updateReceivedPktDebugCounter(Status& status, Direction direction) {
  countDebug(kReceived, status, direction);
}

void updateForwardedPktDebugCounter(Status& status, Direction direction) {
  countDebug(kForwarded, status, direction);
}

// The sum picks the reason's row: disabled is 4, and 2 + 4 gives row 6, the last of the seven. A
// new ErrorType needs a row at the same place.
void updateDroppedPktDebugCounter(Status& status, Direction direction, ErrorType error) {
  countDebug(kDropped + std::size_t(error), status, direction);
}

void resetAllPktCounters(Status& status) {
  for (const auto& [vlan, entry] : status.vlanStatus()) {
    reset(*entry, kPktCounters<VlanStatus>);
    // Deleted entries come back, counting from zero, with the next frame on their interface.
    entry->counterIntfStatusDelAll();
  }
}

void resetAllPktDebugCounters(Status& status) {
  if (const auto& debug = status.debugCounters()) reset(*debug, kDebugCounters);
}

void copyCounters(const VlanStatus& from, VlanStatus& to) {
  // The time of the last reset is copied and not stamped anew, as copying is no reset.
  to.lastResetTimeIs(from.lastResetTime());
  copy(kPktCounters<VlanStatus>, from, to);
  // Interfaces that the source lacks go first; the loop below then makes or overwrites the rest.
  for (const Pelko::IntfId& intf : to.counterIntfStatus().keys()) {
    if (!from.counterIntfStatusHas(intf)) to.counterIntfStatusDel(intf);
  }
  for (const auto& [intf, counters] : from.counterIntfStatus()) {
    copy(kPktCounters<CounterIntfStatus>, *counters, *to.counterIntfStatusIs(intf));
  }
}

void copyCounters(const DebugCounters& from, DebugCounters& to) {
  to.lastResetTimeIs(from.lastResetTime());
  copy(kDebugCounters, from, to);
}

}  // namespace Bridging::DhcpSnooping
