#include "host/Host.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>

#include "host/ControlServer.h"
#include "host/FabricDevice.h"
#include "host/FloodRestriction.h"
#include "host/KernelMirror.h"
#include "host/KernelRoutes.h"
#include "host/Process.h"
#include "host/SnoopingHardware.h"
#include "host/VxlanTrap.h"
#include "platform/net/Pam.h"
#include "platform/runtime/Hook.h"
#include "platform/services/Journal.h"
#include "platform/services/Toggles.h"
#include "platform/types/DhcpRelayConfig.h"
#include "platform/types/DhcpSnooping.h"

namespace Host {
namespace {

class Program : public Vek::Reactor, private ControlServer::Handler {
 public:
  Program(const Options& options, const Vaultra::StateDocument& state,
          AgentBase::AgentFactory& agentFactory) {
    watchSignals();
    // Everything that can fail comes before the agent, which must never be torn down.
    control_.emplace(options.runDir, static_cast<ControlServer::Handler&>(*this));
    journal_.emplace(options.runDir + "/journal", em_);
    AgentBase::settings().journal = journal_->state();
    AgentBase::settings().journalThrough = journal_->through();
    Pelko::beforeSendIs([this] { journal_->flush(); });

    // The agent reconciles its stored state once, against what it finds when it starts.
    given_.rememberMirrored(state);
    state.applyTo(*em_);
    mirror_.emplace(em_, given_);
    snooping_.emplace(*em_, given_, bridgeTable_);
    floodRestriction_.emplace(*em_, given_, bridgeTable_);
    fabric_.emplace(*em_);
    vxlanTrap_.emplace(*em_);
    routes_.emplace(em_);
    agent_ = agentFactory("DhcpRelay");
    agent_->start(em_);
    journal_->caughtUp();
  }

 private:
  void watchSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    // A closing terminal sends SIGHUP, and so do those who expect a reload: each ends the program
    // as the others do, never as if it were killed.
    for (const int ending : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, ending);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    signals_ = Vek::Fd(signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC), "signalfd");
    signalWatch_.start(signals_.get());
  }

  /// The agent is not torn down: that would delete its routes and their database. What could not
  /// be stored has been logged, and makes the status 1.
  [[noreturn]] void stop() {
    control_.reset();
    const bool journalled = journal_->flushAtExit();
    const bool stored = Moro::runHooks(Moro::HookMoment::exit);
    _exit(journalled && stored ? 0 : 1);
  }

  Answer get(std::string_view path) override {
    requestCounterUpdate<Ip::Helper::DhcpRelay::CounterConfig>("ip/helper/dhcprelay/counterConfig");
    for (const char* snooping :
         {"bridging/dhcpsnooping/counterConfig", "bridging/dhcpsnooping/dhcp6CounterConfig"}) {
      requestCounterUpdate<Bridging::DhcpSnooping::CounterConfig>(snooping);
    }
    journal_->flush();  // What an operator has seen is not lost to a crash.
    return [this, path = std::string(path)] { return entityToJson(*em_, path); };
  }

  template <class CounterConfig>
  void requestCounterUpdate(std::string_view path) {
    em_->getEntity<CounterConfig>(path)->counterUpdateRequestTimeIs(Vek::System::currentTime());
  }

  void set(const Vaultra::StateDocument& document) override {
    document.checkWhole(em_.get());
    const bool touchesMirror = given_.rememberMirrored(document);
    document.applyTo(*em_);
    if (touchesMirror) {
      mirror_->republish();
      snooping_->republish();
      floodRestriction_->republish();
    }
    journal_->flush();
  }

  AgentBase::AgentCommandCallback::Result command(int fd, const std::string& text) override {
    return agent_->agentCommandCallback()->handleCommand(fd, text);
  }

  Vek::Fd signals_;
  Vek::FdWatch signalWatch_{*this, [this] { stop(); }};
  Fenna::Ptr<Vaultra::EntityManager> em_ = Fenna::make<Vaultra::EntityManager>();
  /// What state documents have said about the paths that the host mirrors.
  Vaultra::StateDocument given_;
  Vek::Owned<Vaultra::Journal> journal_;
  Vek::Owned<KernelMirror> mirror_;
  Fenna::Ptr<BridgeTable> bridgeTable_ = Fenna::make<BridgeTable>();
  Vek::Owned<SnoopingHardware> snooping_;
  Vek::Owned<FloodRestriction> floodRestriction_;
  Vek::Owned<FabricDevice> fabric_;
  Vek::Owned<VxlanTrap> vxlanTrap_;
  Vek::Owned<KernelRoutes> routes_;
  Fenna::Ptr<AgentBase::CAgent> agent_;
  Vek::Owned<ControlServer> control_;
};

}  // namespace

void run(const Options& options, const Vaultra::StateDocument& state) {
  requirePrivilege();
  AgentBase::AgentFactory& agentFactory = loadPlugIn();
  const Vek::Fd lock = claimRunDirectory(options.runDir);
  const auto claim = Fenna::make<NamespaceClaim>(options.runDir);
  const auto persistClaim = Fenna::make<PersistClaim>(options.settings.persistDir, options.runDir);
  raiseDescriptorLimit();

  AgentBase::settings() = options.settings;
  Flipset::directoryIs(options.toggleDir);
  Zipmark::directoryIs(options.runDir);

  const auto program = Fenna::make<Program>(options, state, agentFactory);
  for (;;) Vek::activityManager().runOnce(Fenna::kNever);
}

}  // namespace Host
