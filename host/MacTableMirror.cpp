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
void MacTableMirror::findBridges() {
  std::map<U32, bool> found;
  std::optional<NetlinkSocket> socket;
  for (const auto& [ifIndex, device] : kni_->interface()) {
    if (!Bridging::VlanId::ofIntf(device.deviceName)) continue;
    if (const auto known = vlanDevices_.find(ifIndex); known != vlanDevices_.end()) {
      found.insert(*known);
      continue;
    }
    try {
      if (!socket) socket.emplace(Pelko::NamespaceName::defaultNamespace());
      found[ifIndex] = limitLearning(*socket, ifIndex);
    } catch (const Vek::Errno& error) {
      Vek::logError("MAC table: cannot limit what {} learns: {}", device.deviceName, error.what());
      found[ifIndex] = true;
    }
  }
  vlanDevices_ = std::move(found);
}

bool MacTableMirror::limitLearning(NetlinkSocket& socket, U32 ifIndex) {
  bool isBridge = false;
  std::optional<U32> limit;
  LinkRequest query(RTM_GETLINK, ifIndex);
  socket.ask(*query.message, [&](const nlmsghdr& link) {
    const Attributes info = Attributes(link, sizeof(ifinfomsg)).nested(IFLA_LINKINFO);
    const Attributes bridge = info.nested(IFLA_INFO_DATA);
    isBridge = info.text(IFLA_INFO_KIND) == kBridgeKind;
    if (bridge.has(kBridgeFdbMaxLearned)) limit = bridge.u32(kBridgeFdbMaxLearned);
  });
  // A smaller limit is the owner's choice.
  if (!isBridge || !limit || (*limit != 0 && *limit <= kMaxHosts)) return isBridge;
  LinkRequest change(RTM_NEWLINK, ifIndex);
  nlattr* info = mnl_attr_nest_start(change.message, IFLA_LINKINFO);
  mnl_attr_put_strz(change.message, IFLA_INFO_KIND, kBridgeKind);
  nlattr* data = mnl_attr_nest_start(change.message, IFLA_INFO_DATA);
  mnl_attr_put_u32(change.message, kBridgeFdbMaxLearned, kMaxHosts);
  mnl_attr_nest_end(change.message, data);
  mnl_attr_nest_end(change.message, info);
  socket.ask(*change.message, [](const nlmsghdr&) {});
  return true;
}

// Packets are handled while the dump is read, and find only some of the hosts meanwhile: the
// others are flooded, as they are beyond the bound. The kernel makes each part of a bridge's dump
// by walking its table from the start, so the bridges of no VLAN, which can be of any size, are
// left out.
void MacTableMirror::resynchronise() {
  findBridges();
  table_->fdbStatusDelAll();
  toDump_.clear();
  for (const auto& [ifIndex, isBridge] : vlanDevices_) {
    if (isBridge) toDump_.push_back(ifIndex);
  }
  dump_.reset();
  dumpDisturbed_ = false;
  dumpPart_.scheduleTask();
}

void MacTableMirror::readDump() {
  const auto collect = [this](const nlmsghdr& message) {
    if (const auto entry = parse(message)) learn(*entry);
  };
  try {
    while (!full() && !dumpPart_.taskShouldYield() && (dump_ || !toDump_.empty())) {
      if (!dump_) {
        dump_.emplace(Pelko::NamespaceName::defaultNamespace());
        dump_->startDump(RTM_GETNEIGH, AF_BRIDGE, toDump_.back());
        toDump_.pop_back();
      }
      if (dump_->readDumpPart(collect)) continue;
      dumpDisturbed_ |= !dump_->dumpConsistent();
      dump_.reset();
    }
    if (!full() && (dump_ || !toDump_.empty())) return dumpPart_.scheduleTask();
    // A full table would not take what a disturbed dump missed.
    const bool again = dumpDisturbed_ && !full();
    dump_.reset();
    toDump_.clear();
    if (again) resync_.scheduleTaskDelay(kResyncDelay);
  } catch (const Vek::Errno& error) {
    Vek::logError("MAC table: {}", error.what());
    dump_.reset();
    toDump_.clear();
    resync_.scheduleTaskDelay(kResyncDelay);
  }
}

}  // namespace Host
