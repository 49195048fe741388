#include "DhcpRelay/common/Counters.h"

namespace Ip::Helper::DhcpRelay {
namespace {

using DhcpLib::BootpOption, DhcpLib::Dhcp6MsgType;

struct Counter {
  Vek::Scalar<U64> CounterStatus::*total;
  Vek::Scalar<U64> CounterIntfStatus::*ofIntf;
};

struct Event {
  Counter request;
  Counter reply;
};

constexpr Event kReceived{
    {&CounterStatus::totalRequestsReceivedAttr, &CounterIntfStatus::requestsReceivedAttr},
    {&CounterStatus::totalRepliesReceivedAttr, &CounterIntfStatus::repliesReceivedAttr}};
constexpr Event kForwarded{
    {&CounterStatus::totalRequestsForwardedAttr, &CounterIntfStatus::requestsForwardedAttr},
    {&CounterStatus::totalRepliesForwardedAttr, &CounterIntfStatus::repliesForwardedAttr}};
constexpr Event kDropped{
    {&CounterStatus::totalRequestsDroppedAttr, &CounterIntfStatus::requestsDroppedAttr},
    {&CounterStatus::totalRepliesDroppedAttr, &CounterIntfStatus::repliesDroppedAttr}};

/// `kStep` is 1 or -1; a count that a reset has brought to zero stays there.
template <int kStep>
void step(Vek::Scalar<U64>& value) {
  if (kStep > 0 || value.get() > 0) value.is(value.get() + kStep);
}

/// Nothing subscribes to these counts one by one: the change marks the counters, for their
/// publication. The interface's entry is made on its first count; the collection holds it while
/// it counts, since nothing that a count notifies removes an entry.
template <int kStep = 1>
void add(CounterStatus& counters, const Counter& counter, const Pelko::IntfId& intf) {
  const Fenna::Ptr<CounterIntfStatus>* held = counters.counterIntfStatusAttr.get().find(intf);
  CounterIntfStatus& ofIntf = held ? **held : *counters.counterIntfStatusIs(intf);
  step<kStep>(counters.*counter.total);
  step<kStep>(ofIntf.*counter.ofIntf);
  counters.countedAttr.is(true);
}

/// False when the op is neither request nor reply; the interface gets its entry all the same.
bool count(CounterStatus& counters, const Event& event, BootpOption op, const Pelko::IntfId& intf) {
  if (op != BootpOption::bootRequest && op != BootpOption::bootReply) {
    counters.counterIntfStatusIs(intf);
    return false;
  }
  add(counters, op == BootpOption::bootReply ? event.reply : event.request, intf);
  return true;
}

/// True for a reply.
bool count6(CounterStatus& counters, const Event& event, Dhcp6MsgType type,
            const Pelko::IntfId& intf) {
  const bool isReply = type == Dhcp6MsgType::relayRepl;
  add(counters, isReply ? event.reply : event.request, intf);
  return isReply;
}

}  // namespace

void pktReceived(CounterStatus& counters, BootpOption op, const Pelko::IntfId& intf) {
  if (!count(counters, kReceived, op, intf))
    TRACE(3, "Received a packet with unknown type: {}", op);
}

void pktForwarded(CounterStatus& counters, BootpOption op, const Pelko::IntfId& intf) {
  if (!count(counters, kForwarded, op, intf)) TRACE(3, "Forwarded a packet with unknown type");
}

void pktDropped(CounterStatus& counters, BootpOption op, const Pelko::IntfId& intf) {
  if (!count(counters, kDropped, op, intf)) TRACE(3, "Dropped a packet with unknown type");
}

void sendRefused(CounterStatus& counters, bool isReply, const Pelko::IntfId& intf) {
  add<-1>(counters, isReply ? kForwarded.reply : kForwarded.request, intf);
  add(counters, isReply ? kDropped.reply : kDropped.request, intf);
}

void pkt6Received(CounterStatus& counters, Dhcp6MsgType type, const Pelko::IntfId& intf) {
  const bool isReply = count6(counters, kReceived, type, intf);
  TRACE(5, "Received {} {}", isReply ? "Reply" : "Request", type);
}

void pkt6Forwarded(CounterStatus& counters, Dhcp6MsgType type, const Pelko::IntfId& intf) {
  const bool isReply = count6(counters, kForwarded, type, intf);
  TRACE(5, "{}{}", isReply ? "Replied a packet with " : "Requested a packet with  ", type);
}

void pkt6Dropped(CounterStatus& counters, Dhcp6MsgType type, const Pelko::IntfId& intf) {
  const bool isReply = count6(counters, kDropped, type, intf);
  TRACE(3, "Dropped a packet with {}{}", isReply ? " " : "", type);
}

}  // namespace Ip::Helper::DhcpRelay
