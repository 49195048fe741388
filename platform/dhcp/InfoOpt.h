// The relay agent information option (option 82, RFC 3046). Its sub-options, as they are written:
//
//     1, 2   circuit id and remote id
//     5      link selection (RFC 3527)
//     9      vendor-specific (RFC 4243): under our enterprise number, 1 = interface name and
//            2 = tunnel endpoint, each as type, length, value
//     11     server identifier override (RFC 5107)
//     151    virtual subnet selection (RFC 6607): type 0 and the VRF's name, or type 255 alone
//     152    its control sub-option, which a server that understands 151 does not echo
#pragma once

#include "platform/dhcp/DhcpOptions.h"

namespace DhcpLib {

/// What is empty or zero is not in the option. Its texts are views: those of a parsed option into
/// the message, which is not to change while they are read, and those of one to be written into
/// the texts that it was made of.
struct InfoOpt {
  std::string_view circuitId;
  std::string_view remoteId;
  Pelko::IpAddr linkSelection;
  std::string_view vendorIntfName;
  Pelko::IpGenAddr tunnelEndpoint;
  Pelko::IpAddr serverIdOverride;
  std::string_view vssVrfName;
  /// Written only together with a VRF name. In a reply it means that the server lacks VSS.
  bool vssControl = false;
  /// Whose vendor-specific sub-option this is. It alone does not put one into the option.
  U32 enterpriseNumber = 0;

  bool operator==(const InfoOpt&) const = default;
};

/// Reads the option of the message; without one, every value is empty. None when an option or a
/// sub-option runs past its end. Of ids given twice the last that is not empty counts. Unknown
/// sub-options are skipped, and so is the vendor-specific data of every enterprise but the given
/// one.
std::optional<InfoOpt> parseInfoOpt(Fenna::ByteView message, U32 enterpriseNumber = 0);
/// The same, with the layout that readOptions found in the message as it is.
std::optional<InfoOpt> parseInfoOpt(Fenna::ByteView message, const OptionsLayout& layout,
                                    U32 enterpriseNumber);

/// Puts the option into a request, or takes it out of a reply (`info` is not read then). The
/// message starts at `offset` and runs to the packet's end; headers before it are not adjusted.
///
/// The option goes last, into the padding as far as there is some. Where the request has one
/// already, that one keeps its ids and its unknown sub-options, and ours replace the others. An
/// empty circuit or remote id is dropped; when the request has no other, ours take their place.
/// False, with the packet unchanged, when options overrun, when a request has no options field, or
/// when the option would exceed 255 bytes.
bool preparePacket(Pelko::Pkt& pkt, BootpOption op, const InfoOpt& info, std::size_t offset = 0);
/// The same, with the layout that readOptions found in the message, which it brings up to date.
bool preparePacket(Pelko::Pkt& pkt, BootpOption op, const InfoOpt& info, OptionsLayout& layout,
                   std::size_t offset = 0);

/// Takes out of a reply's options 82 the sub-options that preparePacket puts into a request that
/// has an option already (5, 9, 11, 151 and 152), and leaves the rest where and as they are: the
/// option of the agent that the reply goes back to. An option that held nothing else goes too. The
/// message becomes as much shorter as the options field does. `layout` is the one that readOptions
/// found in the message, which it brings up to date. False, with the packet unchanged, when options
/// overrun.
bool removeRelaysOwnSubOptions(Pelko::Pkt& pkt, OptionsLayout& layout, std::size_t offset = 0);

}  // namespace DhcpLib
