/*
 * Reports a value outside its bounds by throwing, with the entity's type name made readable.
 */
#include "platform/runtime/Attribute.h"

#include <cxxabi.h>
#include <fmt/core.h>

#include <cstdlib>

namespace Vek {

void throwOutOfRange(const std::type_info& entity, const char* name, S64 min, S64 max) {
  // The demangler allocates its result with malloc, so free must release it.
  const std::unique_ptr<char, void (*)(void*)> typeName(
      abi::__cxa_demangle(entity.name(), nullptr, nullptr, nullptr), std::free);
  throw Fenna::RangeException(
      fmt::format("{}::{} < {} or > {} not allowed", typeName.get(), name, min, max));
}

}  // namespace Vek
