/*
 * Finds the source MAC address of DHCPv6 clients and adds it to their relayed requests. Each
 * request is seen twice, as a captured frame that has the MAC address and as the RelayForward that
 * needs it, in either order. Whichever comes first leaves a binding under its interface and client
 * key, and the second completes the request and removes the binding. Frames come from the devices
 * that EthDevPamManager opens for the interfaces in desiredIntfDir_. A periodic sweep clears out
 * bindings whose other half never came.
 */
#include "DhcpRelay/v6/ClientLinkLayerSm.h"

#include "DhcpRelay/common/Counters.h"
#include "DhcpRelay/v6/ClientFrameFilter.h"

namespace Ip::Helper::DhcpRelay {
namespace {

using DhcpLib::Dhcp6MsgType;

// A binding that is not refreshed lives for one to two of these. The sweeps run while the table
// holds something.
constexpr Fenna::Duration kSweepPeriod = 5;

// A flood brings the sweep forward, so the table holds at most twice this. It is more than the
// sockets can queue, so that a request still meets its frame.
constexpr std::size_t kSweepBytes = 8 << 20;
// Roughly what a binding costs besides its DUID-EN and its message.
constexpr std::size_t kBindingBytes = 512;

// The body is the 2-byte hardware type followed by the 6 bytes of the address.
void addDhcp6LinkLayerAddressOpt(Pelko::Pkt& pkt, const Pelko::EthAddr& mac) {
  TRACE(3, "adding the link-layer-address option {}", mac);
  const Pelko::Be16 llAddrType = DhcpLib::kHardwareTypeEthernet;
  appendDhcp6Option(pkt, DhcpLib::Dhcp6OptType::clientLinkLayerAddr,
                    {llAddrType.bytes(), mac.bytes});
}

}  // namespace

// Frames of other types, such as Release or Decline, leave no binding. A request of such a type
// must not be parked, as no frame would ever release it.
bool takesClientLinkLayerAddr(Dhcp6MsgType type) {
  return type == Dhcp6MsgType::solicit || type == Dhcp6MsgType::request ||
         type == Dhcp6MsgType::renew || type == Dhcp6MsgType::rebind ||
         type == Dhcp6MsgType::informationRequest;
}

ClientLinkLayerSm::ClientLinkLayerSm(Inputs inputs) : in_(std::move(inputs)) {
  on(in_.intfsInVrf, &VrfDhcpIntfs::clientIntfAttr, &ClientLinkLayerSm::handleDesiredIntfs);
  on(ethDevPamCollection_, &Interface::EthDevPamCollection::ethDevPamAttr,
     &ClientLinkLayerSm::handleDevicePam);
  // Interfaces that are in the VRF already are entered by hand. This happens before the manager is
  // made, so that it finds the directory filled and both handlers in place.
  for (const Pelko::IntfId& intf : in_.intfsInVrf->clientIntf().keys()) handleDesiredIntfs(intf);
  ethDevPamManager_.emplace(Interface::EthDevPamManager::Inputs{
      .intfStatusManager = in_.intfStatusManager,
      .pamDesiredIntfDir = desiredIntfDir_,
      .ethDevPamCollection = ethDevPamCollection_,
      .filter = clientFrameFilter(),
  });
}

void ClientLinkLayerSm::handleDesiredIntfs(const Pelko::IntfId& intf) {
  if (in_.intfsInVrf->clientIntfHas(intf)) {
    TRACE(3, "Adding Intf: {} to desiredIntfDir in VRF {}", intf, in_.intfsInVrf->vrfName());
    desiredIntfDir_->intfDesiredIs(intf);
  } else {
    TRACE(3, "Removing Intf: {} from desiredIntfDir in VRF {}", intf, in_.intfsInVrf->vrfName());
    desiredIntfDir_->intfDesiredDel(intf);
  }
}

void ClientLinkLayerSm::handleDevicePam(const Pelko::IntfId& intf) {
  TRACE_ENTRY(" for IntfId: {}", intf);
  // The reader's callback holds a plain reference to its device, so the old reader goes first on
  // any change. If the device is gone, none takes its place.
  readers_.erase(intf);
  if (const auto pam = ethDevPamCollection_->ethDevPam(intf)) {
    on(readers_[intf], pam, &Pelko::Pam::readableCountAttr,
       [this, &pam = *pam, intf] { handlePamReadable(pam, intf); });
  }
}

void ClientLinkLayerSm::handlePamReadable(Pelko::EthDevPam& pam, const Pelko::IntfId& intf) {
  const auto frame = pam.rxPkt();
  TRACE(4, "Received a packet on intf: {}, length: {}", intf, frame->bytes());
  DhcpLib::Dhcp6PacketParser parser;
  if (parser.doParseDhcp6(*frame, {})) return updateDhcp6DuidMacBinding(parser, intf);
  TRACE(1, "Could not parse DHCP6 client message received on {}, dropping packet", intf);
}

// The frame's half of the pairing: completes a request that is waiting for this MAC address, or
// else records the address for the request to come.
void ClientLinkLayerSm::updateDhcp6DuidMacBinding(const DhcpLib::Dhcp6PacketParser& frame,
                                                  const Pelko::IntfId& intf) {
  const Dhcp6DuidMacBindingKey& key = frame.clientKey;
  if (key.empty() || !takesClientLinkLayerAddr(frame.msgType)) {
    TRACE(1, "Packet received on {} is not  valid.", intf);
    return;
  }
  TRACE(4,
        "Received a packet with srcIp: {}, destIp: {}, srcMAC: {}, DuidType: {}, DuidHwType: {}, "
        "llAddr: {}, uuid: {}, entno: {}, entId: {}, transitionId: {}",
        frame.srcIp6Addr, frame.dstIp6Addr, frame.link.srcMac, key.duid.duidType,
        key.duid.hardwareType, key.duid.llAddr, key.duid.uuid, key.duid.entno, key.duid.entId,
        key.xid);

  const auto entry = dhcp6DuidMacBindings_.try_emplace({intf, key}).first;
  // Puts a whole new binding in place, which also sets keepAlive back to its initial value, and
  // takes out the parked request, if there is one. A repeated frame thus renews its binding.
  const auto request = std::exchange(entry->second, {.llAddr = frame.link.srcMac}).cached;
  if (!request) return noteGrowth(key, 0);
  // The request was moved out above, so it survives the erasure.
  dhcp6DuidMacBindings_.erase(entry);
  addDhcp6LinkLayerAddressOpt(*request->pkt, frame.link.srcMac);
  in_.forward(*request);
}

// The request's half of the pairing. True means that the option has been added to the caller's
// packet, which is ready to go. False means that a copy is parked here and leaves through
// in_.forward once the frame arrives, so the caller must not send its own.
bool ClientLinkLayerSm::updateDhcp6LinkLayerAddressOrCachePkt(const Dhcp6DuidMacBindingKey& key,
                                                              const RelayForward& request) {
  TRACE(4,
        "Received packet contains DuidType: {}, hardwareType: {}, llAddr: {}, uuid: {}, entno: {}, "
        "entId: {}, xid: {}",
        key.duid.duidType, key.duid.hardwareType, key.duid.llAddr, key.duid.uuid, key.duid.entno,
        key.duid.entId, key.xid);
  const auto entry = dhcp6DuidMacBindings_.try_emplace({request.intfId, key}).first;
  Dhcp6DuidMacBinding& binding = entry->second;
  // A zero address means that the entry is new or holds just an earlier parked request.
  if (!binding.llAddr.isZero()) {
    addDhcp6LinkLayerAddressOpt(*request.pkt, binding.llAddr);
    // A binding serves one request; the next one needs a frame of its own.
    dhcp6DuidMacBindings_.erase(entry);
    return true;
  }

  TRACE(3,
        "DhcpRelaySmv6 does not have the DuidMAC binding or binding contians a invalid MAC, "
        "cache the pkt");
  // There is room for one parked request per key, so the older one is given up and counted before
  // it is overwritten.
  if (binding.cached) {
    TRACE(1,
          "Dropped a packet with type {} because udpPam received a new packet from the same client "
          "while the source MAC is not ready. Drop Count: {}",
          binding.cached->rcvdMsgType, in_.counterStatus->totalRequestsDroppedByOption79());
    countDropped(*binding.cached);
  }
  binding.cached = request;
  // The option will later be appended to the parked packet, which must therefore be separate from
  // the caller's.
  binding.cached->pkt = request.pkt->copy();
  // Comes last because it may run a sweep, which erases entries; `binding` must not be used after
  // it.
  noteGrowth(key, request.pkt->bytes());
  return false;
}

void ClientLinkLayerSm::noteGrowth(const Dhcp6DuidMacBindingKey& key, std::size_t parkedBytes) {
  // An estimate that only grows until the next sweep: completed bindings are not subtracted, and
  // renewed ones count again. At 512 bytes each, with no DUID-EN or message, the 16385th note
  // since the last sweep passes the limit of 8 MiB.
  bytesSinceSweep_ += kBindingBytes + key.duid.entId.size() + parkedBytes;
  // The sweep sets the timer itself, so nothing is left to do here.
  if (bytesSinceSweep_ > kSweepBytes) return handleDuidMacBindingTimer();
  // A running timer is left alone, or steady traffic would keep pushing the sweep back.
  if (!duidMacBindingTimer_.armed())
    // An empty table waits for its next binding to start the sweeps again.
    duidMacBindingTimer_.timeMinIs(
        dhcp6DuidMacBindings_.empty() ? Fenna::kNever : Vek::System::currentTime() + kSweepPeriod);
}

// Works in two passes: the first sweep that meets a binding clears its keepAlive, and the next one
// removes it unless it was renewed in between. With sweeps at 5 and 10, a binding made at 3 is
// spared at 5 and gone at 10.
void ClientLinkLayerSm::handleDuidMacBindingTimer() {
  bytesSinceSweep_ = 0;
  for (auto entry = dhcp6DuidMacBindings_.begin(); entry != dhcp6DuidMacBindings_.end();) {
    auto& [intfAndKey, binding] = *entry;
    const auto& key = intfAndKey.second;
    if (std::exchange(binding.keepAlive, false)) {
      TRACE(4, " sets keepAlive to false for binding with DUID{}", key);
      ++entry;
      continue;
    }
    // The frame for this request never came, so the request is lost with its binding and has to be
    // counted before the erasure.
    if (binding.cached) {
      TRACE(1,
            "Dropped a packet with type {} because client hasn't sent us any solicit and request "
            "for at least one timeout period. Drop Count: {}",
            binding.cached->rcvdMsgType, in_.counterStatus->totalRequestsDroppedByOption79());
      countDropped(*binding.cached);
    }
    TRACE(4, " removing binding with DUID{}", key);
    // Erasing yields the next entry, so the loop steps forward by itself only for entries that
    // stay.
    entry = dhcp6DuidMacBindings_.erase(entry);
  }
  // An empty table waits for its next binding to start the sweeps again.
  duidMacBindingTimer_.timeMinIs(
      dhcp6DuidMacBindings_.empty() ? Fenna::kNever : Vek::System::currentTime() + kSweepPeriod);
}

// One lost request shows up in three places: among the dropped packets of its type, in the overall
// option 79 count and in that of its interface.
void ClientLinkLayerSm::countDropped(const RelayForward& request) {
  CounterStatus& counters = *in_.counterStatus;
  pkt6Dropped(counters, request.rcvdMsgType, request.intfId);
  counters.totalRequestsDroppedByOption79Inc();
  counters.counterIntfStatusIs(request.intfId)->requestsDroppedByOption79Inc();
}

}  // namespace Ip::Helper::DhcpRelay
