#include "host/MacTableMirror.h"

#include <linux/if_link.h>
#include <linux/neighbour.h>

#include "platform/runtime/Log.h"

namespace Host {
namespace {

// A bridge learns every forged source address. Frames for a host beyond the limit are flooded.
constexpr U32 kMaxHosts = 65536;
constexpr Fenna::Duration kResyncDelay = 0.5;
// The kernel's limit on what a bridge learns, 0 for none. Linux 6.8 has it; the C library's headers
// may be older. A kernel without it ignores the attribute and never reports it.
constexpr U16 kBridgeFdbMaxLearned = 49;
constexpr char kBridgeKind[] = "bridge";

struct LinkRequest {
  alignas(nlmsghdr) std::array<char, 256> bytes{};
  nlmsghdr* message = mnl_nlmsg_put_header(bytes.data());

  LinkRequest(U16 type, U32 ifIndex) {
    message->nlmsg_type = type;
    auto& header = *static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(message, sizeof(ifinfomsg)));
    header.ifi_index = int(ifIndex);
  }
};

/// The bridge's limit on what it learns, or nothing if it is no bridge or the kernel has none.
std::optional<U32> learningLimitOf(const nlmsghdr& link) {
  const Attributes info = Attributes(link, sizeof(ifinfomsg)).nested(IFLA_LINKINFO);
  const Attributes bridge = info.nested(IFLA_INFO_DATA);
  if (info.text(IFLA_INFO_KIND) != kBridgeKind || !bridge.has(kBridgeFdbMaxLearned)) return {};
  return bridge.u32(kBridgeFdbMaxLearned);
}

}  // namespace

MacTableMirror::MacTableMirror(Fenna::Ptr<const KernelNetInfo::Status> kni,
                               Fenna::Ptr<Shoal::Bridging::Status> table)
    : kni_(std::move(kni)),
      table_(std::move(table)),
      events_(Pelko::NamespaceName::defaultNamespace(), RTMGRP_NEIGH) {
  watch_.start(events_.fd());
  // Entries name devices by index, and can be read before a new or renamed device is known.
  on(kni_, &KernelNetInfo::Status::interfaceAttr,
     [this] { resync_.scheduleTaskDelay(kResyncDelay); });
  resynchronise();
}

std::optional<MacTableMirror::Entry> MacTableMirror::parse(const nlmsghdr& message) const {
  const auto& header = headerOf<ndmsg>(message);
  if (header.ndm_family != AF_BRIDGE) return std::nullopt;
  // These are the addresses of the bridge and its ports.
  if (header.ndm_state & NUD_PERMANENT) return std::nullopt;
  const Attributes attributes(message, sizeof header);
  const auto bridge = kni_->interface(attributes.u32(NDA_MASTER));
  const auto port = kni_->interface(U32(header.ndm_ifindex));
  const auto vlan = Bridging::VlanId::ofIntf(bridge.deviceName);
  if (!vlan || !port) return std::nullopt;
  return Entry{{*vlan, Pelko::EthAddr::from(attributes.bytes(NDA_LLADDR))}, port.deviceName};
}

bool MacTableMirror::full() const { return table_->fdbStatus().size() >= kMaxHosts; }

void MacTableMirror::learn(const Entry& entry) {
  if (!full() || table_->fdbStatusHas(entry.host)) table_->fdbStatusIs(entry.host, entry.port);
}

void MacTableMirror::handleEvents() {
  const bool complete = events_.readEvents([this](const nlmsghdr& message) {
    const auto entry = parse(message);
    if (entry && message.nlmsg_type == RTM_NEWNEIGH) learn(*entry);
    if (entry && message.nlmsg_type == RTM_DELNEIGH) table_->fdbStatusDel(entry->host);
  });
  if (complete) return;
  // What still waits is older than the dump will be.
  events_.renew();
  watch_.start(events_.fd());
  resync_.scheduleTaskDelay(kResyncDelay);
}

// The limit stays when the process ends: a bridge that learns more than the table holds only
// costs memory, and frames for the hosts that it has not learnt are flooded.
void MacTableMirror::limitLearning() {
  std::set<U32> seen;
  std::optional<NetlinkSocket> socket;
  for (const auto& [ifIndex, device] : kni_->interface()) {
    if (!Bridging::VlanId::ofIntf(device.deviceName)) continue;
    seen.insert(ifIndex);
    if (limited_.contains(ifIndex)) continue;
    try {
      if (!socket) socket.emplace(Pelko::NamespaceName::defaultNamespace());
      limitLearning(*socket, device);
    } catch (const Vek::Errno& error) {
      Vek::logError("MAC table: cannot limit what {} learns: {}", device.deviceName, error.what());
    }
  }
  limited_ = std::move(seen);
}

void MacTableMirror::limitLearning(NetlinkSocket& socket, const KernelNetInfo::Interface& bridge) {
  std::optional<U32> limit;
  LinkRequest query(RTM_GETLINK, bridge.ifIndex);
  socket.ask(*query.message, [&](const nlmsghdr& link) { limit = learningLimitOf(link); });
  // A smaller limit is the owner's choice.
  if (!limit || (*limit != 0 && *limit <= kMaxHosts)) return;
  LinkRequest change(RTM_NEWLINK, bridge.ifIndex);
  nlattr* info = mnl_attr_nest_start(change.message, IFLA_LINKINFO);
  mnl_attr_put_strz(change.message, IFLA_INFO_KIND, kBridgeKind);
  nlattr* data = mnl_attr_nest_start(change.message, IFLA_INFO_DATA);
  mnl_attr_put_u32(change.message, kBridgeFdbMaxLearned, kMaxHosts);
  mnl_attr_nest_end(change.message, data);
  mnl_attr_nest_end(change.message, info);
  socket.ask(*change.message, [](const nlmsghdr&) {});
}

// Packets are handled while the dump is read, and find only some of the hosts meanwhile: the
// others are flooded, as they are beyond the bound.
void MacTableMirror::resynchronise() {
  limitLearning();
  table_->fdbStatusDelAll();
  try {
    dump_.emplace(Pelko::NamespaceName::defaultNamespace());
    dump_->startDump(RTM_GETNEIGH, AF_BRIDGE);
    dumpPart_.scheduleTask();
  } catch (const Vek::Errno& error) {
    Vek::logError("MAC table: {}", error.what());
    dump_.reset();
    resync_.scheduleTaskDelay(kResyncDelay);
  }
}

void MacTableMirror::readDump() {
  if (!dump_) return;
  const auto collect = [this](const nlmsghdr& message) {
    if (const auto entry = parse(message)) learn(*entry);
  };
  try {
    bool more = true;
    while ((more = dump_->readDumpPart(collect)) && !full() && !dumpPart_.taskShouldYield()) {
    }
    if (more && !full()) return dumpPart_.scheduleTask();
    // A full table would not take what a dump disturbed missed.
    if (full() || dump_->dumpConsistent()) return dump_.reset();
  } catch (const Vek::Errno& error) {
    Vek::logError("MAC table: {}", error.what());
  }
  dump_.reset();
  resync_.scheduleTaskDelay(kResyncDelay);
}

}  // namespace Host
