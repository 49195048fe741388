// Finds the MAC addresses of one VRF's clients for option 79 (RFC 6939); it exists while the option
// is on.
//
// The relay's socket does not show a request's Ethernet header, so the same request is also
// captured as a frame. The two arrive in either order and meet in a table, under the interface, the
// client's DUID and transaction id: a frame seen on one link says nothing of a request from
// another. Whichever comes second completes the Relay-Forward; a sweep removes the rest.
#pragma once

#include "DhcpRelay/shadow/VrfDhcpIntfsDir.h"
#include "platform/dhcp/Dhcp6PacketParser.h"
#include "platform/services/EthDevPamManager.h"

namespace Ip::Helper::DhcpRelay {

/// A Relay-Forward under construction.
struct RelayForward {
  Fenna::Ptr<Pelko::Pkt> pkt;
  /// Where the message within it arrived, and its type.
  Pelko::IntfId intfId;
  DhcpLib::Dhcp6MsgType rcvdMsgType;
  /// The one chosen for the client's link; a server's configuration may replace it.
  Pelko::Ip6Addr linkAddr;
};

/// Whether a message of the type is relayed with option 79.
bool takesClientLinkLayerAddr(DhcpLib::Dhcp6MsgType type);

class ClientLinkLayerSm : public Vek::Reactor {
 public:
  struct Inputs {
    Fenna::Ptr<const VrfDhcpIntfs> intfsInVrf;
    Fenna::Ptr<const Interface::KniIntfStatusManager> intfStatusManager;
    Fenna::Ptr<CounterStatus> counterStatus;
    /// Takes a parked Relay-Forward that has got its option.
    std::function<void(const RelayForward&)> forward;
  };

  explicit ClientLinkLayerSm(Inputs inputs);

  /// Appends the option and returns true if the client's frame has been seen. Otherwise it parks a
  /// copy, in place of any earlier one.
  bool updateDhcp6LinkLayerAddressOrCachePkt(const Dhcp6DuidMacBindingKey& key,
                                             const RelayForward& request);

  /// Learns from a client's frame; any other is ignored.
  void updateDhcp6DuidMacBinding(const DhcpLib::Dhcp6PacketParser& frame,
                                 const Pelko::IntfId& intf);

 private:
  /// It holds an address or a request, never both.
  struct Dhcp6DuidMacBinding {
    /// Cleared by a sweep; the next one removes the binding.
    bool keepAlive = true;
    Pelko::EthAddr llAddr;
    std::optional<RelayForward> cached;
  };

  void handleDesiredIntfs(const Pelko::IntfId& intf);
  void handleDevicePam(const Pelko::IntfId& intf);
  void handlePamReadable(Pelko::EthDevPam& pam, const Pelko::IntfId& intf);
  void noteGrowth(const Dhcp6DuidMacBindingKey& key, std::size_t parkedBytes);
  void handleDuidMacBindingTimer();
  void countDropped(const RelayForward& request);

  const Inputs in_;
  const Fenna::Ptr<Interface::PamDesiredIntfDir> desiredIntfDir_ =
      Fenna::make<Interface::PamDesiredIntfDir>();
  const Fenna::Ptr<Interface::EthDevPamCollection> ethDevPamCollection_ =
      Fenna::make<Interface::EthDevPamCollection>();
  std::map<Pelko::IntfId, Vek::Watch> readers_;
  Vek::Owned<Interface::EthDevPamManager> ethDevPamManager_;
  // Ordered, not hashed: clients choose their keys.
  std::map<std::pair<Pelko::IntfId, Dhcp6DuidMacBindingKey>, Dhcp6DuidMacBinding>
      dhcp6DuidMacBindings_;
  std::size_t bytesSinceSweep_ = 0;
  Vek::Timer duidMacBindingTimer_{*this, &ClientLinkLayerSm::handleDuidMacBindingTimer};
};

}  // namespace Ip::Helper::DhcpRelay
