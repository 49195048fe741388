// Work that must not be lost when the process ends without destroying its machines.
#pragma once

#include <functional>
#include <list>

namespace Moro {

/// Holds a handler for runExitHooks for as long as it lives.
class ExitHook {
 public:
  explicit ExitHook(std::function<void()> handler);
  ExitHook(const ExitHook&) = delete;
  ExitHook& operator=(const ExitHook&) = delete;
  ~ExitHook();

 private:
  std::list<std::function<void()>>::iterator position_;
};

/// For the host, after its last turn of the loop. A handler may block, but must delete no hook.
void runExitHooks();

}  // namespace Moro
