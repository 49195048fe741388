#include "host/NamespaceMirror.h"

#include <net/if_arp.h>
// After the C library's, with which it otherwise clashes.
#include <linux/if.h>
#include <linux/if_bridge.h>

#include "platform/runtime/Log.h"

namespace Host {
namespace {

using Links = std::map<U32, Link>;

constexpr Fenna::Duration kResyncDelay = 0.5;
// RFC 8200, section 5. Below it the kernel drops all that a device has of IPv6.
constexpr U32 kMinIp6Mtu = 1280;

bool isBlocked(const Attributes& bridgePort) {
  const auto state = bridgePort.bytes(IFLA_BRPORT_STATE);
  return !state.empty() && state[0] != BR_STATE_FORWARDING && state[0] != BR_STATE_DISABLED;
}

/// A bridge reports on its ports in link messages; its "deleted" means "no longer a port".
U32 applyBridgePort(const nlmsghdr& message, Links& links) {
  const auto found = links.find(U32(headerOf<ifinfomsg>(message).ifi_index));
  if (found == links.end()) return 0;
  const bool blocked = isBlocked(Attributes(message, sizeof(ifinfomsg)).nested(IFLA_PROTINFO));
  return std::exchange(found->second.blocked, blocked) == blocked ? 0 : found->first;
}

U32 applyLink(const nlmsghdr& message, Links& links) {
  const auto& header = headerOf<ifinfomsg>(message);
  if (header.ifi_family == AF_BRIDGE) return applyBridgePort(message, links);
  const auto ifIndex = U32(header.ifi_index);
  if (message.nlmsg_type == RTM_DELLINK) {
    links.erase(ifIndex);
    return ifIndex;
  }
  const Attributes attributes(message, sizeof header);
  // A wireless driver's event names its link, and says nothing else about it.
  if (attributes.has(IFLA_WIRELESS)) return 0;
  const auto [entry, isNew] = links.try_emplace(ifIndex);
  Link& link = entry->second;
  const bool couldCarryIp6 =
      std::exchange(link.canCarryIp6, attributes.u32(IFLA_MTU) >= kMinIp6Mtu);
  link.renewed |= isNew || (link.canCarryIp6 && !couldCarryIp6);
  link.device = {.ifIndex = ifIndex, .deviceName = attributes.text(IFLA_IFNAME)};
  if (header.ifi_type == ARPHRD_ETHER) {
    link.device.addr = Pelko::EthAddr::from(attributes.bytes(IFLA_ADDRESS));
  }
  link.up = (header.ifi_flags & IFF_UP) && (header.ifi_flags & IFF_LOWER_UP);
  link.device.master = attributes.u32(IFLA_MASTER);
  link.device.mtu = attributes.u32(IFLA_MTU);
  const Attributes info = attributes.nested(IFLA_LINKINFO);
  link.isBridge = info.text(IFLA_INFO_KIND) == "bridge";
  link.blocked =
      info.text(IFLA_INFO_SLAVE_KIND) == "bridge" && isBlocked(info.nested(IFLA_INFO_SLAVE_DATA));
  return ifIndex;
}

U32 applyAddress(const nlmsghdr& message, Links& links) {
  const auto& header = headerOf<ifaddrmsg>(message);
  const auto found = links.find(header.ifa_index);
  if (found == links.end()) return 0;
  Link& link = found->second;
  const Attributes attributes(message, sizeof header);
  // On a point-to-point link IFA_ADDRESS is the other end's.
  const auto bytes = attributes.bytes(attributes.has(IFA_LOCAL) ? IFA_LOCAL : IFA_ADDRESS);
  const bool present = message.nlmsg_type == RTM_NEWADDR;

  if (header.ifa_family == AF_INET) {
    const Link::Address entry{.address = {Pelko::IpAddr::from(bytes), header.ifa_prefixlen},
                              .scope = header.ifa_scope,
                              .secondary = (header.ifa_flags & IFA_F_SECONDARY) != 0};
    auto& held = link.addresses;
    if (present && std::find(held.begin(), held.end(), entry) != held.end()) return 0;
    std::erase_if(held, [&](const Link::Address& old) { return old.address == entry.address; });
    if (present) held.push_back(entry);
  } else if (header.ifa_family == AF_INET6) {
    const Pelko::Ip6AddrWithMask address{Pelko::Ip6Addr::from(bytes), header.ifa_prefixlen};
    const U8 flags = header.ifa_flags;
    link.addresses6.erase(address);
    if (present) {
      link.addresses6[address] = {.tentative = (flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) != 0,
                                  .deprecated = (flags & IFA_F_DEPRECATED) != 0};
    }
  }
  return header.ifa_index;
}

}  // namespace

U32 applyLinkMessage(const nlmsghdr& message, std::map<U32, Link>& links) {
  switch (message.nlmsg_type) {
    case RTM_NEWLINK:
    case RTM_DELLINK: return holdsHeader<ifinfomsg>(message) ? applyLink(message, links) : 0;
    case RTM_NEWADDR:
    case RTM_DELADDR: return holdsHeader<ifaddrmsg>(message) ? applyAddress(message, links) : 0;
    default: return 0;
  }
}

// Listening starts before the dump, so nothing falls between the two.
NamespaceMirror::NamespaceMirror(Pelko::NamespaceName netNs, Fenna::Ptr<KernelNetInfo::Status> kni,
                                 std::function<void()> changed)
    : netNs_(std::move(netNs)),
      kni_(std::move(kni)),
      changed_(std::move(changed)),
      events_(netNs_, RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR) {
  watch_.start(events_.fd());
  resynchronise();
}

const Link* NamespaceMirror::link(U32 ifIndex) const {
  const auto found = links_.find(ifIndex);
  return found == links_.end() ? nullptr : &found->second;
}

const Link* NamespaceMirror::link(const Pelko::IntfId& name) const {
  return link(kni_->interfaceByDeviceName(name.stringValue()).ifIndex);
}

void NamespaceMirror::handleEvents() {
  const bool complete = events_.readEvents([this](const nlmsghdr& message) {
    if (const U32 ifIndex = applyLinkMessage(message, links_)) unpublished_.insert(ifIndex);
  });
  if (!complete) {
    // What still waits is older than the dump.
    events_.renew();
    watch_.start(events_.fd());
    handleResyncTimer();
  }
  if (!unpublished_.empty()) changed_();
}

void NamespaceMirror::handleResyncTimer() {
  TRACE(1, "reading namespace {} anew", netNs_);
  try {
    resynchronise();
  } catch (const Vek::Errno& error) {
    Vek::logError("{}", error.what());
    resync_.timeMinIs(Vek::System::currentTime() + kResyncDelay);
  }
}

void NamespaceMirror::resynchronise() {
  // A dump that was disturbed can lack a live link, which would look like its deletion.
  constexpr int kAttempts = 5;
  Links fresh;
  bool consistent = false;
  for (int attempt = 0; attempt < kAttempts && !consistent; ++attempt) {
    fresh.clear();
    NetlinkSocket socket(netNs_);
    const auto collect = [&](const nlmsghdr& message) { applyLinkMessage(message, fresh); };
    consistent = socket.dump(RTM_GETLINK, AF_UNSPEC, collect);
    consistent = socket.dump(RTM_GETADDR, AF_UNSPEC, collect) && consistent;
  }
  if (!consistent) resync_.timeMinIs(Vek::System::currentTime() + kResyncDelay);
  if (!consistent && !links_.empty()) return;

  for (auto& [ifIndex, found] : fresh) {
    const Link* known = link(ifIndex);
    found.renewed = known && (known->renewed || known->canCarryIp6 != found.canCarryIp6);
  }
  for (const Links* links : {&links_, &fresh}) {
    for (const auto& entry : *links) unpublished_.insert(entry.first);
  }
  links_ = std::move(fresh);
  changed_();
}

void NamespaceMirror::forgetLinks() {
  for (const auto& entry : std::exchange(links_, {})) unpublished_.insert(entry.first);
}

void NamespaceMirror::publishDevices(std::set<Pelko::IntfId>& changedNames) {
  for (const U32 ifIndex : std::exchange(unpublished_, {})) {
    const KernelNetInfo::Interface before = kni_->interface(ifIndex);
    const Link* now = link(ifIndex);
    const bool gone = !now || std::exchange(links_.at(ifIndex).renewed, false);
    if (gone) kni_->interfaceDel(ifIndex);
    if (now) kni_->interfaceIs(ifIndex, now->device);
    if (before && (gone || now->device.deviceName != before.deviceName)) {
      changedNames.insert(before.deviceName);
      // Another device may have taken the name already.
      if (kni_->interfaceByDeviceName(before.deviceName).ifIndex == ifIndex) {
        kni_->interfaceByDeviceNameDel(before.deviceName);
      }
    }
    if (now) {
      changedNames.insert(now->device.deviceName);
      kni_->interfaceByDeviceNameIs(now->device.deviceName, now->device);
    }
  }
}

}  // namespace Host
