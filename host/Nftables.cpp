#include "host/Nftables.h"

#include <linux/netlink.h>
#include <nftables/libnftables.h>
#include <sys/socket.h>

#include <stdexcept>

#include "platform/net/NetNs.h"

namespace Host {

Nftables::Nftables() : context_(nullptr, nft_ctx_free) {}

void Nftables::run(const std::string& commands) {
  if (!context_) {
    // The library ends the process if it cannot open this socket; here that only throws.
    Pelko::openSocket(Pelko::NamespaceName::defaultNamespace(), AF_NETLINK, SOCK_RAW,
                      NETLINK_NETFILTER);
    context_.reset(nft_ctx_new(NFT_CTX_DEFAULT));
    nft_ctx_buffer_error(context_.get());
  }
  if (nft_run_cmd_from_buffer(context_.get(), commands.c_str()) == 0) return;
  const std::string report = nft_ctx_get_error_buffer(context_.get());
  throw std::runtime_error(report.substr(0, report.find('\n')));
}

}  // namespace Host
