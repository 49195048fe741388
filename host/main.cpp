// The command line. Exit status: 0 done, 1 refused or failed, 2 usage.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>

#include "host/ControlClient.h"
#include "host/Host.h"
#include "platform/runtime/Json.h"
#include "platform/runtime/Trace.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

std::string readInput(const std::string& file) {
  return file == "-" ? Vek::readAll(STDIN_FILENO, "standard input") : Vek::readFile(file);
}

std::string nameOfInput(const std::string& file) { return file == "-" ? "standard input" : file; }

// A reader that has seen enough, such as head, may close the pipe early; that is no failure. It
// shows up as EPIPE because main() ignores SIGPIPE.
void print(std::string_view text) {
  if (!Vek::writeAll(STDOUT_FILENO, text) && errno != EPIPE) throw Vek::Errno("standard output");
}

// The chosen verb's action runs inside app.parse(), once its options are filled in. What it
// throws, unless it is a CLI::ParseError, passes through to main() and gives status 1.
int runCommandLine(int argc, char** argv) {
  Host::Options options;
  std::string stateFile;
  std::string argument;

  CLI::App app("A DHCP relay and snooping agent.", "dhcp-relay");
  app.require_subcommand(1);
  // The verbs share one string for their argument, which is enough because exactly one verb is
  // accepted per run. The verb check gets no --run-dir, as it works on the document alone.
  const auto verb = [&](const char* name, const char* argumentName, const char* help, auto action) {
    CLI::App* command = app.add_subcommand(name, help)->callback(action);
    if (argumentName) command->add_option(argumentName, argument)->required();
    if (name != std::string_view("check")) {
      command->add_option("--run-dir", options.runDir, "Control socket, trace ring and journal")
          ->capture_default_str();
    }
    return command;
  };

  CLI::App* run = verb("run", nullptr, "Host the agent, in the foreground", [&] {
    // Without --state the agent starts from an empty JSON object. The whole document is checked
    // before the agent is started.
    const Vaultra::StateDocument state(stateFile.empty() ? "{}" : readInput(stateFile),
                                       nameOfInput(stateFile));
    state.checkWhole();
    Host::run(options, state);
  });
  // An empty name, as an unset shell variable gives, must not start a relay without servers.
  run->add_option("--state", stateFile, "The state document to start from")
      ->check([](const std::string& name) { return name.empty() ? "needs a file's name" : ""; });
  run->add_option("--persist-dir", options.settings.persistDir, "Holds DhcpPdRoutes.db")
      ->capture_default_str();
  run->add_option("--toggle-dir", options.toggleDir, "Holds the feature toggle files");
  run->add_option("--enterprise-number", options.settings.enterpriseNumber,
                  "The IANA enterprise number in relay options")
      ->capture_default_str();

  // Makes the same check as run does at its start, without contacting an agent.
  verb("check", "FILE", "Validate a state document",
       [&] { Vaultra::StateDocument(readInput(argument), nameOfInput(argument)).checkWhole(); });
  verb("get", "PATH", "Print the entity at PATH as JSON", [&] {
    // The reply is parsed only to be printed again with an indent of 2.
    const std::string json = Host::ask(options.runDir, Host::Verb::get, argument);
    print(Vek::Json::parse(json).dump(2) + '\n');
  });
  verb("set", "FILE", "Apply a state document; - is standard input", [&] {
    const std::string text = readInput(argument);
    // Checked here too, so that errors name the file.
    const Vaultra::StateDocument valid(text, nameOfInput(argument));
    // The text is sent as it was read, since standard input cannot be read a second time. Unlike
    // check, this verb does not call checkWhole().
    Host::ask(options.runDir, Host::Verb::set, text);
  });
  verb("command", "TEXT", "Deliver a command (DUMP_DHCPRELAY_STATE)",
       [&] { print(Host::ask(options.runDir, Host::Verb::command, argument)); });
  verb("trace", nullptr, "Print the trace ring, oldest first", [&] {
    // The ring is read here and not asked of the agent, so the directory must be set before the
    // read.
    Zipmark::directoryIs(options.runDir);
    print(Zipmark::read());
  });

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Else it would say that a verb is required, as if none had been given.
    if (app.get_subcommands().empty() && !app.remaining().empty() &&
        !app.remaining().front().starts_with('-')) {
      std::fprintf(stderr, "%s: unknown verb; run with --help for the verbs\n",
                   app.remaining().front().c_str());
      return kUsage;
    }
    // A request for help also arrives as a ParseError, with code 0. Other codes become 2, which
    // keeps 1 for what was refused or failed.
    return app.exit(error) == 0 ? 0 : kUsage;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return runCommandLine(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return kFailed;
  }
}
