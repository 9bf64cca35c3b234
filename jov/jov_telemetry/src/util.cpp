/*
 * Decides whether telemetry is off and which UUID identifies the client. The id comes from the
 * first source that yields one: the fixed id while disabled, an environment override, the state
 * store, the older settings entry, then random bytes. An id from the last two is written to state
 * so that later calls find it there. The functions without parameters bind the real environment,
 * settings and state to the `_inner` ones.
 */
#include "jov_telemetry/util.hpp"

#include <sys/random.h>

#include "jov_log/log.hpp"

namespace jov_telemetry::util {

namespace {

constexpr std::string_view kUtilTarget = "jov_telemetry::util";
constexpr std::string_view kClientIdKey = "telemetryClientId";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 digits, with hyphens exactly at 8, 13, 18 and 23 when `hyphenated`.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphenated) {
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = hyphenated && (i == 8 || i == 13 || i == 18 || i == 23);
    // One comparison refuses both a missing hyphen at a required place and a stray one elsewhere.
    if (hyphen_place != (text[i] == '-')) return std::nullopt;
    if (!hyphen_place) digits += text[i];
  }
  // Guards the indexing below, which reaches digits[31]; 36 characters less 4 hyphens leave 32.
  if (digits.size() != 32) return std::nullopt;
  Uuid out{};
  for (std::size_t b = 0; b < out.size(); ++b) {
    const int hi = hex_digit(digits[2 * b]);
    const int lo = hex_digit(digits[2 * b + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "a7" gives hi 10 and lo 7, so 10 << 4 | 7 is 0xA7.
    out[b] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

Uuid new_v4() {
  Uuid id{};
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted, so the loop requests only the
  // rest.
  while (got < id.size()) {
    const ssize_t n = ::getrandom(id.data() + got, id.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  // Version 4 goes in the high nibble and the variant in the top two bits below: 0xFF becomes 0x4F
  // here and 0xBF there.
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
  return id;
}

}  // namespace

std::optional<Uuid> parse_uuid(std::string_view text) {
  switch (text.size()) {
    case 32:
      return parse_digits(text, false);
    case 36:
      return parse_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parse_digits(text.substr(1, 36), true);
    case 45:
      if (!text.starts_with("urn:uuid:")) return std::nullopt;
      return parse_digits(text.substr(9), true);
    default:
      return std::nullopt;
  }
}

bool telemetry_is_disabled_inner(const jov_os_shim::env::Env& env,
                                 const jov_settings::settings::Settings& settings) {
  // Presence alone counts, so an empty value disables too.
  const bool variable = env.get_os("YELM_DISABLE_TELEMETRY").has_value();
  // Read also when the variable decides: nothing is cached and a read error counts as absent.
  auto setting = settings.get_value("telemetry.enabled");
  // Only a boolean false turns telemetry off; the string "false" does not.
  const bool setting_off =
      setting && *setting && (*setting)->is_boolean() && !(*setting)->get<bool>();
  return variable || setting_off;
}

bool telemetry_is_disabled() {
  return telemetry_is_disabled_inner(jov_os_shim::env::Env::real(),
                                     jov_settings::settings::Settings());
}

std::optional<Uuid> old_client_id_inner(const jov_settings::settings::Settings& settings) {
  auto text = settings.get_string(kClientIdKey);
  if (!text || !*text) return std::nullopt;
  return parse_uuid(**text);
}

Uuid get_client_id_inner(const jov_os_shim::env::Env& env,
                         const jov_settings::settings::Settings& settings,
                         const StateOrError& state) {
  // Returns before state is touched, so the fixed id never replaces a stored one.
  if (telemetry_is_disabled_inner(env, settings)) return kDisabledClientId;
  if (auto text = env.get("YELM_TELEMETRY_CLIENT_ID")) {
    // An unparsable override falls through to the stored id.
    if (auto id = parse_uuid(*text)) return *id;
  }
  if (state) {
    if (auto stored = state->get_value(kClientIdKey); stored && *stored && (*stored)->is_string()) {
      if (auto id = parse_uuid((*stored)->get_ref<const std::string&>())) return *id;
    }
  }
  const auto legacy = old_client_id_inner(settings);
  const Uuid id = legacy ? *legacy : new_v4();
  std::string failure;
  if (!state) {
    failure = state.error().display();
  } else if (auto written = state->set_value(kClientIdKey, uuid_text(id)); !written) {
    failure = written.error().display();
  }
  // A failed write is only logged: the caller still gets an id, though a random one may differ
  // next time.
  if (!failure.empty()) {
    JOV_LOG_ERROR(kUtilTarget, "Failed to set client id in state", jov_log::field("err", failure));
  }
  return id;
}

Uuid get_client_id() {
  StateOrError state = []() -> StateOrError {
    auto db = jov_settings::sqlite::database();
    if (!db) return std::unexpected(db.error());
    return jov_settings::state::State();
  }();
  return get_client_id_inner(jov_os_shim::env::Env::real(), jov_settings::settings::Settings(),
                             state);
}

}  // namespace jov_telemetry::util
