// The two ids that DHCPv4 snooping puts into option 82 (RFC 3046), and reads back from replies:
//
//     circuit id   [type, length]   "<port>:<VLAN>", "<host name>:<port>" or the port's own text
//     remote id    0, length        the bridge's MAC address as text
//
// The circuit id has its header only where the configuration asks for one.
#pragma once

#include <unordered_map>

#include "DhcpRelay/common/DhcpAgentTypes.h"
#include "platform/types/DhcpSnooping.h"

namespace Bridging::DhcpSnooping {

Fenna::String encodeRemoteId(const Pelko::EthAddr& bridgeMac);
std::optional<Pelko::EthAddr> decodeRemoteId(std::string_view remoteId);

struct DecodedInfo {
  Pelko::IntfId circuitIdIntf;
  /// Empty unless the format has one.
  Fenna::String circuitIdHostName;
};

/// A port's own text says nothing of the port, so this machine keeps the way back from each.
class CircuitIds : public Vek::Reactor {
 public:
  explicit CircuitIds(Fenna::Ptr<const Config> config);

  Fenna::String encodeCircuitId(const Pelko::IntfId& port, VlanId vlan,
                                const Fenna::String& hostName) const;
  /// An id that several ports share is that of the one that changed last.
  std::optional<DecodedInfo> decodeCircuitId(const Fenna::String& circuitId) const;

 private:
  void handleCircuitIdChange(const Pelko::IntfId& port);
  std::optional<DecodedInfo> decodeByFormat(std::string_view text) const;

  Fenna::Ptr<const Config> config_;
  std::map<Pelko::IntfId, Fenna::String> circuitIdUserDefined_;
  /// No list is empty, and each is in the order of its ports' last changes.
  std::unordered_map<Fenna::String, std::vector<Pelko::IntfId>> circuitIdIntfMap_;
};

}  // namespace Bridging::DhcpSnooping
