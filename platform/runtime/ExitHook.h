// Work that must not be lost when the process ends without destroying its machines.
#pragma once

#include <functional>
#include <list>

namespace Moro {

/// Holds a handler for runExitHooks for as long as it lives. The handler answers whether its work
/// is done; one that is not has said why.
class ExitHook {
 public:
  explicit ExitHook(std::function<bool()> handler);
  ExitHook(const ExitHook&) = delete;
  ExitHook& operator=(const ExitHook&) = delete;
  ~ExitHook();

 private:
  std::list<std::function<bool()>>::iterator position_;
};

/// For the host, after its last turn of the loop. A handler may block, but must delete no hook.
/// False if any work was not done.
bool runExitHooks();

}  // namespace Moro
