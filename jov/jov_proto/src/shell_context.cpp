/*
 * Turns a shell context into JSON for output, and stamps a context with a session id formatted
 * from 16 raw bytes. The text form dumps the object that shell_context_json builds, so a change to
 * the keys there shows in both.
 */
#include "jov_proto/shell_context.hpp"

#include <cstdio>

#include "base_json/nlohmann.hpp"

namespace jov_proto {

namespace {

template <class T>
nlohmann::ordered_json optional_json(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json shell_context_json(
    const std::optional<proto::jov_common::ShellContext>& context) {
  if (!context) return nullptr;
  const auto& c = *context;
  // Starts as an array, so a context without variables yields [] and not null.
  nlohmann::ordered_json env = nlohmann::ordered_json::array();
  for (const auto& var : c.environment_variables) {
    // A pair of key and value rather than an object member, so repeated keys and their order
    // survive.
    env.push_back(nlohmann::ordered_json::array({var.key, optional_json(var.value)}));
  }
  // ordered_json keeps insertion order, so the order of these assignments is the order of the
  // output.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["pid"] = optional_json(c.pid);
  out["ttys"] = optional_json(c.ttys);
  out["process_name"] = optional_json(c.process_name);
  out["current_working_directory"] = optional_json(c.current_working_directory);
  out["session_id"] = optional_json(c.session_id);
  out["terminal"] = optional_json(c.terminal);
  out["hostname"] = optional_json(c.hostname);
  out["shell_path"] = optional_json(c.shell_path);
  out["wsl_distro"] = optional_json(c.wsl_distro);
  out["environment_variables"] = std::move(env);
  out["vudevudi_version"] = optional_json(c.vudevudi_version);
  out["preexec"] = optional_json(c.preexec);
  out["osc_lock"] = optional_json(c.osc_lock);
  out["alias"] = optional_json(c.alias);
  return out;
}

std::string shell_context_json_text(const std::optional<proto::jov_common::ShellContext>& context) {
  // Texts of a record built in memory need not be valid UTF-8; replace what is not
  // rather than fail.
  return shell_context_json(context).dump(2, ' ', false,
                                          nlohmann::ordered_json::error_handler_t::replace);
}

// Every hook formats its session's id, so this is written out with a digit table.
std::string format_uuid(const std::array<std::uint8_t, 16>& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Filled with hyphens first; the loop writes 32 digits around the four that must stay.
  std::string out(36, '-');
  std::size_t at = 0;
  for (std::size_t i = 0; i < id.size(); ++i) {
    // Steps over a hyphen before bytes 4, 6, 8 and 10, which leaves them at positions 8, 13, 18
    // and 23.
    if (i == 4 || i == 6 || i == 8 || i == 10) ++at;
    // High half first: 0xA7 becomes "a7".
    out[at++] = kDigits[id[i] >> 4];
    out[at++] = kDigits[id[i] & 0x0F];
  }
  return out;
}

void sanitize_fn(std::optional<proto::jov_common::ShellContext>& context,
                 const std::array<std::uint8_t, 16>& session_id) {
  if (!context) return;
  context->session_id = format_uuid(session_id);
}

}  // namespace jov_proto
