// The error conventions every library of the product shares.
//
// Each library has its own error type with fixed display texts. All of them derive from
// `StdError` (base_error/error.hpp, re-exported here), so a caller can print any error, walk
// its chain of causes and log it without knowing its concrete type. `IoError` is the I/O
// error that the file-system context, the path lookups and the logging set-up report: a kind
// that callers branch on plus a text.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "base_error/error.hpp"

namespace jov_os_shim {

using base_error::error_chain;
using base_error::io_error_kind_description;
using base_error::io_error_kind_from_errno;
using base_error::io_error_kind_name;
using base_error::IoError;
using base_error::IoErrorKind;
using base_error::propagate;
using base_error::StdError;

// The debug rendering of a text: in double quotes with Rust-style escapes, the way error
// debug forms and log fields show paths and user-given texts; bytes that are not UTF-8 show
// as "\xFF".
std::string debug_quoted(std::string_view text);

}  // namespace jov_os_shim

// Any product error prints its display text with fmt ("{}").
template <typename T>
requires std::is_base_of_v<base_error::StdError, T>
struct fmt::formatter<T> : fmt::formatter<std::string_view> {
  auto format(const T& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.display(), ctx);
  }
};
