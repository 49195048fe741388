// A connection to nftables. The tables that it makes with the flag `owner` belong to it: the kernel
// removes them when it closes, or when the process ends, however it ends.
#pragma once

#include <memory>
#include <string>

struct nft_ctx;

namespace Host {

class Nftables {
 public:
  Nftables();

  /// Runs the commands, in nftables syntax, as one transaction; opens the connection first if it is
  /// closed. Throws std::runtime_error with the first line of the report, Vek::Errno if the
  /// connection cannot be opened.
  void run(const std::string& commands);
  /// Closes the connection, and so removes the tables that it owns.
  void close() { context_.reset(); }
  bool isOpen() const { return bool(context_); }

 private:
  /// Its netlink socket is the tables' owner.
  std::unique_ptr<nft_ctx, void (*)(nft_ctx*)> context_;
};

}  // namespace Host
