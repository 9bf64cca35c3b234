/*
 * Gives event kinds and their enumerations their names, stamps new events, and renders an event as
 * text for logs. The tag and the variant name are looked up by the variant's index in two parallel
 * tables, so both must keep the order of EventType's alternatives. The debug form is built from
 * nested formatters: the outer one writes the event and calls the inner ones for the time and the
 * kind, whose fields come from fields::visit.
 */
#include "jov_telemetry_core/event.hpp"

#include <array>

#include "debug_render/debug_render.hpp"
#include "fields.hpp"

namespace jov_telemetry_core {

namespace {

// The array takes its length from the variant, so a surplus name does not compile, but a missing
// one leaves an empty text at the end and a swapped pair goes unnoticed. Index 8, for instance,
// must be MenuBarActioned in both tables.
constexpr std::array<std::string_view, std::variant_size_v<EventType>> kKindNames = {
    "UserLoggedIn",        "RefreshCredentials",
    "CompletionInserted",  "InlineShellCompletionActioned",
    "TranslationActioned", "CliSubcommandExecuted",
    "DoctorCheckFailed",   "DashboardPageViewed",
    "MenuBarActioned",     "JovUserMigrated",
    "ChatStart",           "ChatEnd",
    "ChatAddedMessage",    "MigrateClientId",
    "ToolUseSuggested",    "McpServerInit",
    "DidSelectProfile",    "ProfileState",
};
// These texts go into the JSON that others bind to; changing one changes the output format, not
// just a log line.
constexpr std::array<std::string_view, std::variant_size_v<EventType>> kTags = {
    "userLoggedIn",        "refreshCredentials",
    "completionInserted",  "inlineShellCompletionActioned",
    "translationActioned", "cliSubcommandExecuted",
    "doctorCheckFailed",   "dashboardPageViewed",
    "menuBarActioned",     "jovUserMigrated",
    "chatStart",           "chatEnd",
    "chatAddedMessage",    "migrateClientId",
    "toolUseSuggested",    "mcpServerInit",
    "didSelectProfile",    "profileState",
};

// One field of a kind's debug form; enumerations and durations render as Rust-like text.
template <class T>
void debug_field(debug_render::DebugStruct& s, std::string_view name, const T& v) {
  // to_str returns plain text, so it is wrapped to appear as a bare variant name instead of being
  // handled like a text field.
  if constexpr (Enumeration<T>) {
    s.field(name, debug_render::Verbatim{to_str(v)});
  } else if constexpr (std::is_same_v<T, Duration>) {
    s.field(name, debug_render::Verbatim{debug_render::duration_text(v.secs, v.nanos)});
  } else {
    s.field(name, v);
  }
}

}  // namespace

std::string_view to_str(SuggestionState value) {
  switch (value) {
    case SuggestionState::Accept:
      return "Accept";
    case SuggestionState::Discard:
      return "Discard";
    case SuggestionState::Empty:
      return "Empty";
    case SuggestionState::Reject:
      return "Reject";
  }
  // Reached only by a value outside the enumerators, for example one made by a cast. The switch
  // has no default, so compilers can warn when a new enumerator lacks its case; the two overloads
  // below follow the same pattern.
  return "Accept";
}

std::string_view to_str(TelemetryResult value) {
  switch (value) {
    case TelemetryResult::Succeeded:
      return "Succeeded";
    case TelemetryResult::Failed:
      return "Failed";
    case TelemetryResult::Cancelled:
      return "Cancelled";
  }
  return "Succeeded";
}

std::string_view to_str(YelmProfileSwitchIntent value) {
  switch (value) {
    case YelmProfileSwitchIntent::User:
      return "User";
    case YelmProfileSwitchIntent::Auth:
      return "Auth";
    case YelmProfileSwitchIntent::Update:
      return "Update";
    case YelmProfileSwitchIntent::Reload:
      return "Reload";
  }
  return "User";
}

// The index picks the entry without a bounds check, so the variant must hold a value. A moved-from
// event still has its kind and can be named.
std::string_view tag(const EventType& ty) { return kTags[ty.index()]; }
std::string_view kind_name(const EventType& ty) { return kKindNames[ty.index()]; }

Event Event::create(EventType ty) { return Event{Clock::now(), std::nullopt, std::move(ty)}; }

// The formatters hold the event and each other by reference, so the text has to be rendered before
// this function returns, which its last statement does.
std::string debug(const Event& event) {
  auto created = debug_render::With{[&](debug_render::Formatter& f) {
    if (!event.created_time) return f.write("None");
    const auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(event.created_time->time_since_epoch())
            .count();
    // Floor division, so a time before the epoch keeps its nanoseconds in [0, 1e9).
    std::int64_t secs = nanos / 1'000'000'000;
    std::int64_t rest = nanos % 1'000'000'000;
    // C++ division rounds toward zero, so 1.5 s before the epoch first gives -1 and -500,000,000.
    // The correction makes it -2 and 500,000,000, which is the same instant.
    if (rest < 0) {
      secs -= 1;
      rest += 1'000'000'000;
    }
    return f.debug_tuple("Some")
        .field(debug_render::With{[&](debug_render::Formatter& g) {
          return g.debug_struct("SystemTime").field("tv_sec", secs).field("tv_nsec", rest).finish();
        }})
        .finish();
  }};
  auto kind = debug_render::With{[&](debug_render::Formatter& f) {
    return std::visit(
        [&](const auto& k) {
          // A kind without fields is written as its bare name, such as UserLoggedIn, with no
          // braces after it.
          if constexpr (std::is_empty_v<std::remove_cvref_t<decltype(k)>>) {
            return f.write(kind_name(event.ty));
          } else {
            auto s = f.debug_struct(kind_name(event.ty));
            // Calls the lambda with the name and value of the kind's fields; debug_field then
            // picks the rendering from the value's type at compile time.
            fields::visit(
                k, [&](std::string_view name, const auto& value) { debug_field(s, name, value); });
            return s.finish();
          }
        },
        event.ty);
  }};
  auto whole = debug_render::With{[&](debug_render::Formatter& f) {
    return f.debug_struct("Event")
        .field("created_time", created)
        .field("credential_start_url", event.credential_start_url)
        .field("ty", kind)
        .finish();
  }};
  return debug_render::to_debug(whole);
}

}  // namespace jov_telemetry_core
