#include "host/MacTableMirror.h"

#include <linux/neighbour.h>

#include "platform/runtime/Log.h"

namespace Host {
namespace {

// A bridge learns every forged source address. Frames for a host beyond the limit are flooded.
constexpr std::size_t kMaxHosts = 65536;
constexpr Fenna::Duration kResyncDelay = 0.5;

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

void MacTableMirror::learn(const Entry& entry) {
  if (table_->fdbStatus().size() < kMaxHosts || table_->fdbStatusHas(entry.host)) {
    table_->fdbStatusIs(entry.host, entry.port);
  }
}

void MacTableMirror::handleEvents() {
  const bool complete = events_.readEvents([this](const nlmsghdr& message) {
    const auto entry = parse(message);
    if (entry && message.nlmsg_type == RTM_NEWNEIGH) learn(*entry);
    if (entry && message.nlmsg_type == RTM_DELNEIGH) table_->fdbStatusDel(entry->host);
  });
  if (!complete) resync_.scheduleTaskDelay(kResyncDelay);
}

// No packet is handled meanwhile, and nothing watches the table, so it can be built anew.
void MacTableMirror::resynchronise() {
  table_->fdbStatusDelAll();
  try {
    NetlinkSocket socket(Pelko::NamespaceName::defaultNamespace());
    const auto collect = [this](const nlmsghdr& message) {
      if (const auto entry = parse(message)) learn(*entry);
    };
    if (socket.dump(RTM_GETNEIGH, AF_BRIDGE, collect)) return;
  } catch (const Vek::Errno& error) {
    Vek::logError("MAC table: {}", error.what());
  }
  resync_.scheduleTaskDelay(kResyncDelay);
}

}  // namespace Host
