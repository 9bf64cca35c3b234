/*
 * Builds the texts and cause links of the IPC errors. Each error class keeps its alternatives in a
 * variant, and the text and cause functions visit it with a set of lambdas. The display functions
 * pass on the wrapped error's own text, while the debug functions put the alternative's name
 * around it, so nested errors read from the outside in, as in "Recv(InvalidMessageType)".
 */
#include "jov_ipc/error.hpp"

#include <cstring>

namespace jov_ipc {

namespace {
// Merges several lambdas into one callable; overload resolution then picks the one that fits the
// held alternative, an exact type winning over a base class.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

// One lambda is enough because both alternatives derive from StdError; one that did not would fail
// to compile.
std::string SendError::display() const {
  return std::visit([](const jov_os_shim::StdError& e) { return e.display(); }, v_);
}

std::string SendError::debug() const {
  return std::visit(Overload{[](const jov_proto::JovMessageEncodeError& e) {
                               return "Encode(" + e.to_string() + ")";
                             },
                             [](const jov_os_shim::IoError& e) { return "Io(" + e.debug() + ")"; }},
                    v_);
}

// Tests the kind, not the errno or text. io() is null for the other alternatives, so they are
// never a disconnect.
bool RecvError::is_disconnect() const {
  const auto* e = io();
  return e != nullptr && e->kind() == jov_os_shim::IoErrorKind::ConnectionAborted;
}

std::string RecvError::display() const {
  return std::visit(
      Overload{[](const jov_os_shim::StdError& e) { return e.display(); },
               [](const InvalidMessageType&) { return std::string("invalid message type"); }},
      v_);
}

// There is no catch-all here, so a new alternative does not compile until it gets a name.
std::string RecvError::debug() const {
  return std::visit(
      Overload{
          [](const jov_os_shim::IoError& e) { return "Io(" + e.debug() + ")"; },
          [](const jov_proto::JovMessageParseError& e) { return "Parse(" + e.to_string() + ")"; },
          [](const jov_proto::JovMessageDecodeError& e) { return "Decode(" + e.to_string() + ")"; },
          [](const InvalidMessageType&) { return std::string("InvalidMessageType"); }},
      v_);
}

std::string Error::display() const {
  return std::visit(Overload{[](const Timeout&) { return std::string("timeout"); },
                             [](const Errno& e) {
                               // Null for a number the C library does not know; ENOENT gives
                               // "ENOENT: No such file or directory".
                               const char* name = ::strerrorname_np(e.code);
                               return std::string(name ? name : "UNKNOWN") + ": " +
                                      std::strerror(e.code);
                             },
                             [](const auto& e) { return e.display(); }},
                    v_);
}

std::string Error::debug() const {
  return std::visit(Overload{[](const Timeout&) { return std::string("Timeout"); },
                             [](const Errno& e) { return "Errno(" + std::to_string(e.code) + ")"; },
                             [](const ConnectError& e) { return "Connect(" + e.debug() + ")"; },
                             [](const SendError& e) { return "Send(" + e.debug() + ")"; },
                             [](const RecvError& e) { return "Recv(" + e.debug() + ")"; },
                             [](const jov_util::directories::DirectoryError& e) {
                               return "Directory(" + e.debug() + ")";
                             },
                             [](const jov_os_shim::IoError& e) { return "Io(" + e.debug() + ")"; }},
                    v_);
}

// Skips the wrapped error itself and returns that error's cause, since display() already shows the
// wrapped text. The explicit return types give std::visit the single result type it demands.
const jov_os_shim::StdError* Error::source() const {
  return std::visit(
      Overload{[](const Timeout&) -> const jov_os_shim::StdError* { return nullptr; },
               [](const Errno&) -> const jov_os_shim::StdError* { return nullptr; },
               [](const auto& e) -> const jov_os_shim::StdError* { return e.source(); }},
      v_);
}

}  // namespace jov_ipc
