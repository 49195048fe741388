// Declaring value types so that JSON, traces and messages can spell them.
#pragma once

#include <fmt/core.h>

#include <algorithm>
#include <compare>
#include <concepts>
#include <optional>
#include <string_view>
#include <tuple>

#include "platform/runtime/Basics.h"

/// Inside a struct, after its fields: lists them, and gives the struct equality and an order.
#define VEK_FIELDS(Type, ...)                                   \
  static constexpr std::string_view kFieldNames = #__VA_ARGS__; \
  auto fields() { return std::tie(__VA_ARGS__); }               \
  auto fields() const { return std::tie(__VA_ARGS__); }         \
  auto operator<=>(const Type&) const = default

/// An enumeration numbered from 0, whose names are its text form.
#define VEK_ENUM(Type, ...)                                              \
  enum class Type : U8 { __VA_ARGS__ };                                  \
  constexpr std::string_view vekEnumNames(Type) { return #__VA_ARGS__; } \
  static_assert(true)

namespace Vek {

template <class T>
concept Printable = requires(const T& value) {
  { value.stringValue() } -> std::convertible_to<std::string_view>;
};

/// A value written as text. kDescription completes "... is not ", as in "an IPv4 address".
template <class T>
concept Textual = Printable<T> && requires(std::string_view text) {
  { T::parse(text) } -> std::same_as<std::optional<T>>;
  T::kDescription;
};

template <class T>
concept Compound = requires {
  T::kFieldNames;
};

template <class T>
concept NamedEnum = requires(T value) {
  vekEnumNames(value);
};

/// The name at `index` of a list such as "a, b, c"; empty past its end.
std::string_view nameAt(std::string_view names, std::size_t index);

/// Two lower-case hex digits for `byte`, at the end of `out`.
void appendHex(std::string& out, U8 byte);
std::string toHex(Fenna::ByteView bytes);
std::optional<Fenna::Bytes> fromHex(std::string_view text);

/// The text of a value for people: "(a, b)" for a compound one.
template <class T>
std::string toText(const T& value) {
  if constexpr (Printable<T>) {
    return std::string(value.stringValue());
  } else if constexpr (NamedEnum<T>) {
    return std::string(nameAt(vekEnumNames(value), std::size_t(value)));
  } else if constexpr (std::is_enum_v<T>) {
    return std::to_string(S64(value));
  } else if constexpr (std::convertible_to<const T&, Fenna::ByteView>) {
    return toHex(value);
  } else if constexpr (Compound<T>) {
    std::string text;
    std::apply([&](const auto&... field) { ((text += ", " + toText(field)), ...); },
               value.fields());
    return "(" + text.substr(2) + ")";
  } else {
    return fmt::format("{}", value);
  }
}

}  // namespace Vek

template <class T>
requires Vek::Printable<T> || Vek::Compound<T> || Vek::NamedEnum<T>
struct fmt::formatter<T, char> {
  constexpr auto parse(fmt::format_parse_context& context) { return context.begin(); }
  auto format(const T& value, fmt::format_context& context) const {
    const std::string text = Vek::toText(value);
    return std::copy(text.begin(), text.end(), context.out());
  }
};
