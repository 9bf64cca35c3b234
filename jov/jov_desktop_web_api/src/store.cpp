// The settings, local-state and command-history requests. Values travel as JSON text; the
// settings and the state are blocking stores (a file, the database), so every request runs
// on the blocking pool.
#include <fmt/format.h>

#include <base_error/result.hpp>

#include "handlers.hpp"
#include "jov_settings/history.hpp"
#include "jov_settings/json_store.hpp"
#include "jov_settings/settings.hpp"
#include "jov_settings/state.hpp"

namespace jov_desktop::request::handlers {

namespace {

using Submessage = jov::client_originated_message::Submessage;
using json = nlohmann::json;

Result failed(const jov_os_shim::StdError& error) {
  return failure(jov_os_shim::error_chain(error));
}
Result no_key() { return failure("No key provided with request"); }

// JSON text for the page; text that is not UTF-8 (a byte string kept in a setting by another
// program) is shown with replacement characters instead of failing the answer.
std::string json_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A value from the page. It must read by the settings file's own rules where it will sit, one
// level below the file's top object (nothing deeper than the file's nesting limit, no NUL),
// so that a file holding it can always be read back.
base_error::Result<json, Error> parse_value(const std::string& text) {
  auto wrapped = jov_settings::settings_file::parse("{\"v\":\n" + text + "\n}");
  if (wrapped) return std::move(wrapped->at("v"));
  // The reader's own message about the page's text alone, unless only the limits refused it.
  std::string message = wrapped.error().display();
  if (const auto* j = wrapped.error().json_error()) message = j->message;
  try {
    json checked = json::parse(text);
    (void)checked;
  } catch (const json::parse_error& e) {
    message = e.what();
    if (auto colon = message.find(": ", message.find("parse error")); colon != std::string::npos) {
      message.erase(0, colon + 2);
    }
  }
  return std::unexpected(Error::custom("Invalid JSON value: " + message));
}

Result get_settings_property(const ApiContext&, const jov::GetSettingsPropertyRequest& request) {
  jov::GetSettingsPropertyResponse response;
  if (request.key) {
    auto value = jov_settings::settings::get_value(*request.key);
    if (!value) return failed(value.error());
    response.json_blob = *value ? json_text(**value) : std::string("null");
  } else {
    auto store = jov_settings::OldSettings::load();
    if (!store) return failed(store.error());
    response.json_blob = json_text(json(*store->map()));
  }
  return Answer(Answer::GetSettingsPropertyResponse{std::move(response)});
}

// Sets the key to the value, or removes it when the request has none; `set` and `remove`
// are the store's.
template <class R, class Set, class Remove>
Result update(const R& request, Set set, Remove remove) {
  if (!request.key) return no_key();
  if (!request.value) {
    if (auto removed = remove(*request.key); !removed) return failed(removed.error());
    return std::nullopt;
  }
  auto value = parse_value(*request.value);
  if (!value) return std::unexpected(value.error());
  if (auto written = set(*request.key, std::move(*value)); !written) return failed(written.error());
  return std::nullopt;
}

Result update_settings_property(const ApiContext&,
                                const jov::UpdateSettingsPropertyRequest& request) {
  return update(
      request,
      [](const std::string& key, json value) {
        return jov_settings::settings::set_value(key, std::move(value));
      },
      [](const std::string& key) { return jov_settings::settings::remove_value(key); });
}

Result get_local_state(const ApiContext&, const jov::GetLocalStateRequest& request) {
  jov::GetLocalStateResponse out;
  if (request.key) {
    auto value = jov_settings::state::get_value(*request.key);
    if (!value) return failed(value.error());
    out.json_blob = *value ? json_text(**value) : std::string("null");
  } else {
    auto all = jov_settings::state::all();
    if (!all) return failed(all.error());
    out.json_blob = json_text(json(*all));
  }
  return Answer(Answer::GetLocalStateResponse{std::move(out)});
}

Result update_local_state(const ApiContext&, const jov::UpdateLocalStateRequest& request) {
  return update(
      request,
      [](const std::string& key, const json& value) {
        return jov_settings::state::set_value(key, value);
      },
      [](const std::string& key) { return jov_settings::state::remove_value(key); });
}

Result history_query(const ApiContext&, const jov::HistoryQueryRequest& request) {
  using Type = jov::history_query_request::param::Type;
  std::vector<jov_settings::history::Param> params;
  params.reserve(request.params.size());
  for (std::size_t i = 0; i < request.params.size(); ++i) {
    const auto& type = request.params[i].type;
    if (!type)
      return std::unexpected(
          Error::custom(fmt::format("History query parameter {} is missing type", i)));
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, Type::Null>) {
            params.emplace_back(nullptr);
          } else {
            params.emplace_back(v.value);
          }
        },
        type->value);
  }
  auto rows = jov_settings::history::History().query_json_array(request.query, params);
  if (!rows) return failure("Failed querying history: " + rows.error().display());
  jov::HistoryQueryResponse response;
  response.json_array = std::move(*rows);
  return Answer(Answer::HistoryQueryResponse{std::move(response)});
}

}  // namespace

Registered register_store(RequestTable& table) {
  using S = Submessage;
  return first_refusal({
      add_blocking<S::GetSettingsPropertyRequest>(table, &get_settings_property),
      add_blocking<S::UpdateSettingsPropertyRequest>(table, &update_settings_property),
      add_blocking<S::GetLocalStateRequest>(table, &get_local_state),
      add_blocking<S::UpdateLocalStateRequest>(table, &update_local_state),
      add_blocking<S::HistoryQueryRequest>(table, &history_query),
  });
}

}  // namespace jov_desktop::request::handlers
