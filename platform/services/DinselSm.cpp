#include "platform/services/DinselSm.h"

#include "platform/runtime/Log.h"
#include "platform/services/HostLookup.h"

namespace Dinsel {
namespace {

// The hosts file gives no lifetime, and a name server may give 0: neither must make us spin.
constexpr Fenna::Duration kMinRefresh = 2;
// A server that has moved is found within the hour, whatever its old record promised.
constexpr Fenna::Duration kMaxRefresh = 3600;
// Clients may be waiting for the name, so the pause after a failure stays short.
constexpr Fenna::Duration kMaxRetry = 16;

}  // namespace

/// Keeps the record of one name.
class NameSm : public Vek::Reactor {
 public:
  NameSm(Fenna::String hostname, Fenna::Ptr<ResolutionRecordDir> records)
      : hostname_(std::move(hostname)), records_(std::move(records)) {
    lookUpIn(0);
  }
  ~NameSm() override { records_->recordDel(hostname_); }

 private:
  void lookUpIn(Fenna::Duration delay) { due_.timeMinIs(Vek::System::currentTime() + delay); }

  void handleDue() {
    records_->recordIs(hostname_);
    lookup_.emplace(hostname_, bind(&NameSm::handleAnswer));
  }

  void handleAnswer(const HostLookup::Answer& answer) {
    lookup_.reset();
    if (answer.addresses) publish(*answer.addresses);
    if (answer.error.empty()) {
      retryDelay_ = 0;
      return lookUpIn(std::clamp(answer.lifetime, kMinRefresh, kMaxRefresh));
    }
    if (retryDelay_ == 0) Vek::logWarning("cannot resolve {}: {}", hostname_, answer.error);
    retryDelay_ = std::clamp(retryDelay_ * 2, kMinRefresh, kMaxRetry);
    lookUpIn(retryDelay_);
  }

  void publish(const std::set<Pelko::IpAddr>& addresses) {
    const auto record = records_->record(hostname_);
    for (const Pelko::IpAddr& address : addresses) record->ipAddressIs(address);
    for (const Pelko::IpAddr& address : record->ipAddress().keys()) {
      if (!addresses.contains(address)) record->ipAddressDel(address);
    }
  }

  Fenna::String hostname_;
  Fenna::Ptr<ResolutionRecordDir> records_;
  Fenna::Duration retryDelay_ = 0;  // 0 unless the last lookup failed.
  Vek::Timer due_{*this, &NameSm::handleDue};
  Vek::Owned<HostLookup> lookup_;
};

DinselSm::DinselSm(Fenna::Ptr<ResolutionRecordDir> records,
                   Fenna::Ptr<const ResolutionRequestDir> requests)
    : records_(std::move(records)), requests_(std::move(requests)) {
  on(requests_, &ResolutionRequestDir::requestAttr, &DinselSm::handleRequest);
  for (const Fenna::String& hostname : requests_->request().keys()) handleRequest(hostname);
}

DinselSm::~DinselSm() = default;

void DinselSm::handleRequest(const Fenna::String& hostname) {
  if (!requests_->requestHas(hostname)) return names_.erase(hostname);
  if (!names_.contains(hostname)) names_.emplace(hostname, hostname, records_);
}

}  // namespace Dinsel
