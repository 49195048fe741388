// Work that the host asks of the agent at moments that no entity tells of: before the process ends
// without destroying its machines, each time it has looked at the persist directory (which may
// have lost its files, or been removed and made again), and when the restart journal has fallen
// behind.
#pragma once

#include <functional>
#include <list>

namespace Moro {

enum class HookMoment { exit, persistDirChecked, journalBehind, count };

/// Holds a handler for runHooks at its moment for as long as it lives. The handler answers whether
/// its work is done; one that is not has said why.
class Hook {
 public:
  Hook(HookMoment moment, std::function<bool()> handler);
  Hook(const Hook&) = delete;
  Hook& operator=(const Hook&) = delete;
  ~Hook();

 private:
  HookMoment moment_;
  std::list<std::function<bool()>>::iterator position_;
};

/// For the host: at exit after its last turn of the loop, where a handler may block. A handler
/// must delete no hook. False if any work was not done.
bool runHooks(HookMoment moment);

}  // namespace Moro
