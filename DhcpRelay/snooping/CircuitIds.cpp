/*
 * Builds the circuit and remote ids of option 82 and takes them apart again. Text configured for a
 * port takes precedence over the general format in both directions: encoding looks it up by port,
 * decoding by the complete id. Two maps serve these lookups, and handleCircuitIdChange updates
 * them together. Other ids are split at the first colon and read by the format configured at that
 * moment.
 */
#include "DhcpRelay/snooping/CircuitIds.h"

#include <cstdlib>

#include "DhcpRelay/common/Refuse.h"

namespace Bridging::DhcpSnooping {
namespace {

constexpr std::string_view kPortAndVlan = "%p:%v";
constexpr std::string_view kHostAndPort = "%h:%p";
constexpr U8 kRemoteIdType = 0;
constexpr std::size_t kHeaderBytes = 2;

// The length counts the text without the two header bytes: type 0 and a text of 17 characters give
// the bytes 0 and 17, then the text, 19 bytes in all.
Fenna::String withHeader(U8 type, const Fenna::String& text) {
  return Fenna::String{char(type), char(text.size())} + text;
}

/// `settings` is the configuration or a port's own entry.
Fenna::String withConfiguredHeader(const auto& settings, const Fenna::String& text) {
  return settings.circuitIdTypeValid() ? withHeader(settings.circuitIdType(), text) : text;
}

// Bytes that are absent read as 0 for the trace, yet an id shorter than the header still fails, as
// 2 + 0 is neither 0 nor 1. The length must match exactly: 2 + 5 fits an id of 7 bytes only. The
// result points into the caller's bytes and lives no longer than they do.
std::optional<std::string_view> behindHeader(const char* what, U8 type, std::string_view id) {
  const U8 givenType = id.empty() ? 0 : U8(id[0]);
  const U8 givenLength = id.size() < kHeaderBytes ? 0 : U8(id[1]);
  if (givenType == type && kHeaderBytes + givenLength == id.size()) return id.substr(kHeaderBytes);
  TRACE(1, "{} sub-type and/or length is invalid, Sub-type: {}, len: {}", what, givenType,
        givenLength);
  return std::nullopt;
}

bool startsWithVlan(const std::string& text) {
  // Text without a leading number gives 0 here, not an error, so the range check has to catch it.
  const unsigned long number = std::strtoul(text.c_str(), nullptr, 10);
  if (number >= VlanId::kMin && number <= VlanId::kMax) return true;
  TRACE(1, "CircuitId has invalid Vlan Id, VlanId in CircuitId: {}, Decoded VlanId: {}", text,
        number);
  return false;
}

}  // namespace

Fenna::String encodeRemoteId(const Pelko::EthAddr& bridgeMac) {
  return withHeader(kRemoteIdType, bridgeMac.stringValue());
}

std::optional<Pelko::EthAddr> decodeRemoteId(std::string_view remoteId) {
  const auto text = behindHeader("RemoteId", kRemoteIdType, remoteId);
  if (!text) return std::nullopt;
  // A bad header and a text that is no MAC address both end in an empty result; only the trace
  // tells them apart.
  const auto mac = Pelko::EthAddr::parse(*text);
  if (!mac) TRACE(1, "RemoteId has invalid Bridge Mac: {}", *text);
  return mac;
}

CircuitIds::CircuitIds(Fenna::Ptr<const Config> config) : config_(std::move(config)) {
  constexpr auto entries = &Config::userDefinedCircuitIdAttr;
  constexpr auto handler = &CircuitIds::handleCircuitIdChange;
  on(config_, entries, handler);
  onEach(config_, entries, &UserDefinedCircuitId::circuitIdTypeValidAttr, handler);
  onEach(config_, entries, &UserDefinedCircuitId::circuitIdTypeAttr, handler);
  onEach(config_, entries, &UserDefinedCircuitId::circuitIdValueAttr, handler);
  for (const Pelko::IntfId& port : config_->userDefinedCircuitId().keys()) {
    handleCircuitIdChange(port);
  }
}

void CircuitIds::handleCircuitIdChange(const Pelko::IntfId& port) {
  // The old id has to come from our own map, because the configuration already holds the new one.
  // Removing the port and appending it below moves it to the end of its list, even if its id is
  // unchanged. If Ethernet1 and Ethernet2 share an id, in that order, a change to Ethernet1 makes
  // it the one that decoding returns.
  if (const auto previous = circuitIdUserDefined_.extract(port)) {
    const auto ports = circuitIdIntfMap_.find(previous.mapped());
    std::erase(ports->second, port);
    // decodeCircuitId calls back() on whatever list it finds, so an empty one must not stay.
    if (ports->second.empty()) circuitIdIntfMap_.erase(ports);
  }
  const auto entry = config_->userDefinedCircuitId(port);
  if (!entry) return;
  TRACE(4, " intfName: {} CircuitIdTypeValid: {} CircuitIdType: {} CircuitIdValue: {}", port,
        entry->circuitIdTypeValid(), entry->circuitIdType(), entry->circuitIdValue());
  const Fenna::String circuitId = withConfiguredHeader(*entry, entry->circuitIdValue());
  circuitIdUserDefined_[port] = circuitId;
  circuitIdIntfMap_[circuitId].push_back(port);
}

Fenna::String CircuitIds::encodeCircuitId(const Pelko::IntfId& port, VlanId vlan,
                                          const Fenna::String& hostName) const {
  const auto own = circuitIdUserDefined_.find(port);
  if (own != circuitIdUserDefined_.end()) return own->second;

  const Fenna::String& format = config_->circuitIdFormat();
  // With neither of the two formats the text stays empty, and the id is at most a header with
  // length 0.
  Fenna::String text;
  if (format == kPortAndVlan) text = port.stringValue() + ':' + vlan.stringValue();
  if (format == kHostAndPort) text = hostName + ':' + port.stringValue();
  return withConfiguredHeader(*config_, text);
}

std::optional<DecodedInfo> CircuitIds::decodeCircuitId(const Fenna::String& circuitId) const {
  // The keys include the port's own header, so the search has to use the whole id, before any
  // header is checked or removed.
  const auto ports = circuitIdIntfMap_.find(circuitId);
  if (ports != circuitIdIntfMap_.end()) return DecodedInfo{.circuitIdIntf = ports->second.back()};
  if (!config_->circuitIdTypeValid()) return decodeByFormat(circuitId);
  const auto text = behindHeader("CircuitId", config_->circuitIdType(), circuitId);
  return text ? decodeByFormat(*text) : std::nullopt;
}

std::optional<DecodedInfo> CircuitIds::decodeByFormat(std::string_view text) const {
  TRACE(4, "Circuit ID format string {}", text);
  const std::size_t colon = text.find(':');
  REFUSE_IF(colon == std::string_view::npos, 1, "CircuitId is in unknown format, colon is missing");
  // Together with the check above, this ensures that neither half is empty.
  REFUSE_IF(text.starts_with(':') || text.ends_with(':'), 1,
            "Invalid CircuitId format, start/ends with ':' ");
  const std::string before(text.substr(0, colon));
  const std::string after(text.substr(colon + 1));

  const Fenna::String& format = config_->circuitIdFormat();
  if (format == kHostAndPort) {
    TRACE(4, "Host name {} decodedIntf {}", before, after);
    return DecodedInfo{.circuitIdIntf = after, .circuitIdHostName = before};
  }
  // A present result with an empty port: the text was well formed, but the format does not tell
  // which half is the port. Refused text gives no result at all.
  if (format != kPortAndVlan) return DecodedInfo{};
  TRACE(4, "decodedVlanId {} decodedIntf {}", after, before);
  // The VLAN only has to be one: a reply leaves in the VLAN for which it came.
  if (!startsWithVlan(after)) return std::nullopt;
  return DecodedInfo{.circuitIdIntf = before};
}

}  // namespace Bridging::DhcpSnooping
