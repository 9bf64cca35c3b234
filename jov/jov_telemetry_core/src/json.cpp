/*
 * Appends one event to a caller's string as a single flat JSON object. The common members come
 * first: the time, the start URL and the kind's tag. std::visit then picks the kind, and
 * fields::visit feeds each of its names and values to the Writer. The Writer and write_json append
 * to the same buffer, so their calls must stay in output order.
 */
#include "jov_telemetry_core/json.hpp"

#include <base_error/result.hpp>
#include <charconv>

#include "fields.hpp"
#include "tazu_vorlin_json/escape.hpp"

namespace jov_telemetry_core {

namespace {

// Writes straight into the caller's buffer: the event is small and flat, and the form has
// nulls, which the SDK's writers do not write.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // The comma goes before every key but the first, so no caller has to know which member is last.
  void key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += name;  // our own member names need no escapes
    out_ += "\":";
  }

  void value(const std::string& v) { string(v); }
  void value(bool v) { out_ += v ? "true" : "false"; }
  void value(std::int32_t v) { integer(v); }
  void value(std::int64_t v) { integer(v); }
  void value(std::uint32_t v) { integer(v); }
  void value(std::uint64_t v) { integer(v); }
  void value(const Duration& v) {
    out_ += "{\"secs\":";
    integer(v.secs);
    out_ += ",\"nanos\":";
    integer(v.nanos);
    out_ += '}';
  }
  template <Enumeration E>
  void value(E v) {
    string(to_str(v));
  }
  // Unwraps and calls value again, so an optional of any type handled here works.
  template <class T>
  void value(const std::optional<T>& v) {
    if (v) {
      value(*v);
    } else {
      out_ += "null";
    }
  }

  void string(std::string_view text) {
    out_ += '"';
    tazu_vorlin_json::escape::escape_string_into(out_, text);
    out_ += '"';
  }

  template <class I>
  void integer(I v) {
    // The longest 64-bit values take 20 characters, sign included, so to_chars can't run out of
    // room.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    out_.append(digits, end);
  }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace

base_error::Result<void, JsonError> write_json(const Event& event, std::string& buffer) {
  buffer += '{';
  Writer w(buffer);
  w.key("createdTime");
  if (event.created_time) {
    const auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(event.created_time->time_since_epoch())
            .count();
    // The buffer already holds the opening brace and the "createdTime" key here, so on failure the
    // caller is left with a partial object.
    if (nanos < 0) return std::unexpected(JsonError{});
    buffer += "{\"secs_since_epoch\":";
    // 1'000'000'005 ns splits into 1 second and 5 nanoseconds.
    w.integer(nanos / 1'000'000'000);
    buffer += ",\"nanos_since_epoch\":";
    w.integer(nanos % 1'000'000'000);
    buffer += '}';
  } else {
    buffer += "null";
  }
  w.key("credentialStartUrl");
  w.value(event.credential_start_url);
  w.key("type");
  w.string(tag(event.ty));
  std::visit(
      [&](const auto& kind) {
        fields::visit(kind, [&](std::string_view name, const auto& v) {
          w.key(name);
          w.value(v);
        });
      },
      event.ty);
  buffer += '}';
  return {};
}

}  // namespace jov_telemetry_core
