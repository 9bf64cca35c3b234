#include "jov_telemetry/client.hpp"

#include <sys/utsname.h>

#include <boost/asio/this_coro.hpp>
#include <cstdlib>

#include "debug_render/debug_render.hpp"
#include "jov_log/log.hpp"
#include "jov_os_shim/env.hpp"
#include "jov_settings/settings.hpp"
#include "jov_tazu_common/http_client.hpp"
#include "jov_tazu_common/user_agent_override_interceptor.hpp"
#include "jov_telemetry/join_set.hpp"
#include "jov_telemetry_core/metric.hpp"
#include "jov_util/system_info.hpp"
#include "tazu_config/detail/once_cell.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace jov_telemetry {

namespace {

namespace core = jov_telemetry_core;
namespace metrics = olvex_toolkit_telemetry_client;
namespace ls = olvex_lanternscribe_client::types;

constexpr std::string_view kClientTarget = "jov_telemetry";
constexpr std::string_view kVersion = "1.12.7";
constexpr std::string_view kMigratedKey = "telemetry.sentMigrateClientIdEvent";

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string architecture() {
  struct utsname name {};
  return ::uname(&name) == 0 ? std::string(name.machine) : std::string("x86_64");
}

std::string timed_out(std::chrono::nanoseconds limit) {
  return "no answer within " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + "s";
}

boost::asio::awaitable<void> post_metric(metrics::client::Client client,
                                         metrics::types::MetricDatum datum, util::Uuid client_id) {
  const metrics::types::TazuProduct product(
      metrics::types::TazuProduct::Kind::LanternScribeForTerminal);
  const auto& os_version = jov_util::system_info::os_version();
  std::string metric_name = datum.metric_name;
  JOV_LOG_DEBUG(kClientTarget, "Posting metrics",
                jov_log::field("product", debug_render::to_debug(product)),
                jov_log::field("metric_datum", debug_render::to_debug(datum)));
  auto sending = client.post_metrics()
                     .tazu_product(product)
                     .tazu_product_version(std::string(kVersion))
                     .client_id(client_id)
                     .os("linux")
                     .os_architecture(architecture())
                     .os_version(os_version ? os_version->display() : std::string())
                     .metric_data(std::move(datum))
                     .send();
  auto sent = co_await std::move(sending);
  if (!sent) {
    JOV_LOG_ERROR(
        kClientTarget, "Failed to post metric",
        jov_log::field("err",
                       tazu_vorlin_types::error::DisplayErrorContext(sent.error()).to_string()),
        jov_log::debug_field("metric_name", metric_name));
  }
}

boost::asio::awaitable<void> send_report(jov_api_client::Client facade, ls::TelemetryEvent report,
                                         ls::UserContext context, ls::OptOutPreference opt_out) {
  auto sending =
      facade.send_telemetry_event(std::move(report), std::move(context), std::move(opt_out));
  auto sent = co_await std::move(sending);
  if (!sent)
    JOV_LOG_ERROR(kClientTarget, "Failed to send telemetry event",
                  jov_log::field("err", sent.error().to_string()));
}

// Whole milliseconds, the remainder dropped; a span beyond the 32-bit range reads as its limit.
std::int32_t whole_millis(const core::Duration& d) {
  const std::uint64_t millis = d.secs * 1000 + d.nanos / 1'000'000;
  const bool fits = d.secs <= std::uint64_t{INT32_MAX} / 1000 && millis <= std::uint64_t{INT32_MAX};
  return fits ? static_cast<std::int32_t>(millis) : INT32_MAX;
}

double fractional_millis(const core::Duration& d) {
  return (static_cast<double>(d.secs) + static_cast<double>(d.nanos) / 1e9) * 1000.0;
}

// Built by the first sender; senders that come meanwhile wait for that build, and a build
// whose task is cancelled hands the turn to the next sender.
using ClientCell = tazu_config::detail::OnceCell<Client>;
const std::shared_ptr<ClientCell>& CLIENT() {
  static const auto cell = std::make_shared<ClientCell>();
  return cell;
}

}  // namespace

ClientSettings product_client_settings() {
  ClientSettings settings;
  settings.metrics_endpoint_url = variable("YELM_TELEMETRY_ENDPOINT_URL");
  settings.pool.endpoint_url = variable("YELM_TELEMETRY_IDENTITY_POOL_ENDPOINT_URL");
  return settings;
}

boost::asio::awaitable<Client> Client::new_(TelemetryStage stage) {
  auto building = create(std::move(stage), product_client_settings());
  co_return co_await std::move(building);
}

boost::asio::awaitable<Client> Client::create(TelemetryStage stage, ClientSettings settings) {
  Client c;
  c.state_ = settings.state;
  c.clock_ = settings.clock;
  c.send_timeout_ = settings.send_timeout;
  c.sign_in_ = settings.sign_in;

  util::StateOrError state = settings.state;
  if (auto db = settings.state.database(); !db) state = std::unexpected(db.error());
  c.client_id_ = util::get_client_id_inner(jov_os_shim::env::Env::real(),
                                           jov_settings::settings::Settings(), state);

  cindral::PoolSettings pool = std::move(settings.pool);
  pool.state = settings.state;
  auto conf = metrics::config::Builder()
                  .http_client(settings.http_client ? *settings.http_client
                                                    : jov_tazu_common::http_client::client())
                  .behavior_version(metrics::config::BehaviorVersion::v2025_01_17())
                  .endpoint_resolver(std::make_shared<endpoint::StaticEndpoint>(
                      settings.metrics_endpoint_url.value_or(std::string(stage.endpoint))))
                  .app_name(jov_tazu_common::app_name())
                  .region(stage.region)
                  .credentials_provider(
                      tazu_credential_types::provider::credentials::SharedCredentialsProvider::make(
                          cindral::CindralProvider(stage, std::move(pool))));
  if (settings.sleep) conf.inner().runtime_components().set_sleep_impl(*settings.sleep);
  if (settings.time_source)
    conf.inner().runtime_components().set_time_source(*settings.time_source);
  if (auto made = metrics::client::Client::from_conf(std::move(conf).build())) {
    c.metrics_client_ = std::move(*made);
  } else {
    // The configuration above is complete; a refusal is a fault of this build, and only the
    // metrics are lost.
    JOV_LOG_ERROR(kClientTarget, "Failed to build the metrics client",
                  jov_log::field("err", made.error().to_string()));
  }

  auto making = settings.make_facade ? settings.make_facade() : jov_api_client::Client::make();
  auto facade = co_await std::move(making);
  if (facade) c.service_client_ = std::move(*facade);
  JOV_LOG_DEBUG(
      kClientTarget, "Built the telemetry client",
      jov_log::field("client_id", util::uuid_text(c.client_id_)),
      jov_log::field("service_client", c.service_client_.has_value() ? "present" : "absent"));
  co_return c;
}

boost::asio::awaitable<void> Client::spawn_send(boost::asio::awaitable<void> task,
                                                std::function<void()> on_timeout) const {
  const auto executor = co_await boost::asio::this_coro::executor;
  JOIN_SET().spawn(executor,
                   bounded(std::move(task), clock_, send_timeout_, std::move(on_timeout)));
}

boost::asio::awaitable<void> Client::send_event(event::AppTelemetryEvent event) const {
  auto migrating = send_migrate();
  co_await std::move(migrating);
  auto reporting = send_wevo_telemetry_event(event);
  co_await std::move(reporting);
  auto posting = send_telemetry_toolkit_metric(std::move(event));
  co_await std::move(posting);
}

boost::asio::awaitable<void> Client::send_migrate() const {
  auto previous = state_.atomic_bool_or(kMigratedKey, true);
  if (!previous) {
    JOV_LOG_ERROR(
        kClientTarget,
        "Failed to atomic_bool_or telemetry.sentMigrateClientIdEvent, skipping migrate event",
        jov_log::field("err", previous.error().display()));
    co_return;
  }
  if (*previous) co_return;
  const auto legacy = util::old_client_id_inner(jov_settings::settings::Settings());
  if (!legacy) co_return;
  auto completing = event::AppTelemetryEvent::from_event(
      core::Event::create(core::event_type::MigrateClientId{util::uuid_text(*legacy)}), sign_in_);
  auto migrated = co_await std::move(completing);
  auto posting = send_telemetry_toolkit_metric(std::move(migrated));
  co_await std::move(posting);
}

boost::asio::awaitable<void> Client::send_wevo_telemetry_event(
    const event::AppTelemetryEvent& event) const {
  const core::EventType& ty = event.event().ty;
  if (const auto* e = std::get_if<core::event_type::CompletionInserted>(&ty)) {
    auto sending = send_wevo_telemetry_completion_inserted(e->command, e->terminal, e->shell);
    co_await std::move(sending);
  } else if (const auto* e = std::get_if<core::event_type::InlineShellCompletionActioned>(&ty)) {
    auto sending = send_wevo_telemetry_user_trigger_decision_event(
        e->session_id, e->request_id, e->latency, e->suggestion_state, e->suggested_chars_len,
        e->number_of_recommendations);
    co_await std::move(sending);
  } else if (const auto* e = std::get_if<core::event_type::TranslationActioned>(&ty)) {
    auto sending =
        send_wevo_telemetry_translation_action(e->terminal, e->terminal_version, e->shell,
                                               e->shell_version, e->latency, e->suggestion_state);
    co_await std::move(sending);
  } else if (const auto* e = std::get_if<core::event_type::ChatAddedMessage>(&ty)) {
    auto sending = send_wevo_telemetry_chat_add_message_event(e->conversation_id, e->message_id);
    co_await std::move(sending);
  }
}

boost::asio::awaitable<void> Client::send_telemetry_toolkit_metric(
    event::AppTelemetryEvent event) const {
  if (util::telemetry_is_disabled() || !metrics_client_) co_return;
  auto datum = core::into_metric_datum(std::move(event).into_event());
  auto on_timeout = [name = datum.metric_name, limit = send_timeout_] {
    JOV_LOG_ERROR(kClientTarget, "Failed to post metric", jov_log::field("err", timed_out(limit)),
                  jov_log::debug_field("metric_name", name));
  };
  auto spawning = spawn_send(post_metric(*metrics_client_, std::move(datum), client_id_),
                             std::move(on_timeout));
  co_await std::move(spawning);
}

boost::asio::awaitable<void> Client::spawn_report(ls::TelemetryEvent report) const {
  auto context = user_context();
  if (!context) co_return;
  auto opt_out = util::telemetry_is_disabled() ? ls::OptOutPreference(ls::OptOutPreference::OptOut)
                                               : ls::OptOutPreference(ls::OptOutPreference::OptIn);
  auto on_timeout = [limit = send_timeout_] {
    JOV_LOG_ERROR(kClientTarget, "Failed to send telemetry event",
                  jov_log::field("err", timed_out(limit)));
  };
  auto spawning = spawn_send(
      send_report(*service_client_, std::move(report), std::move(*context), std::move(opt_out)),
      std::move(on_timeout));
  co_await std::move(spawning);
}

boost::asio::awaitable<void> Client::send_wevo_telemetry_translation_action(
    std::optional<std::string> terminal, std::optional<std::string> terminal_version,
    std::optional<std::string> shell, std::optional<std::string> shell_version,
    core::Duration latency, core::SuggestionState suggestion_state) const {
  if (!service_client_) co_return;
  auto report =
      ls::TerminalUserInteractionEventBuilder()
          .set_terminal_user_interaction_event_type(ls::TerminalUserInteractionEventType(
              ls::TerminalUserInteractionEventType::LanternscribeTerminalTranslationAction))
          .set_terminal(std::move(terminal))
          .set_terminal_version(std::move(terminal_version))
          .set_shell(std::move(shell))
          .set_shell_version(std::move(shell_version))
          .set_time_to_suggestion(whole_millis(latency))
          .set_is_completion_accepted(suggestion_state == core::SuggestionState::Accept)
          .build();
  auto spawning = spawn_report(std::move(report));
  co_await std::move(spawning);
}

boost::asio::awaitable<void> Client::send_wevo_telemetry_completion_inserted(
    std::string command, std::optional<std::string> terminal,
    std::optional<std::string> shell) const {
  if (!service_client_) co_return;
  auto report =
      ls::TerminalUserInteractionEventBuilder()
          .set_terminal_user_interaction_event_type(ls::TerminalUserInteractionEventType(
              ls::TerminalUserInteractionEventType::LanternscribeTerminalCompletionInserted))
          .set_terminal(std::move(terminal))
          .set_shell(std::move(shell))
          .set_cli_tool_command(std::move(command))
          .build();
  auto spawning = spawn_report(std::move(report));
  co_await std::move(spawning);
}

boost::asio::awaitable<void> Client::send_wevo_telemetry_user_trigger_decision_event(
    std::string session_id, std::string request_id, core::Duration latency,
    core::SuggestionState suggestion_state, std::int32_t suggested_chars_len,
    std::int32_t number_of_recommendations) const {
  if (!service_client_) co_return;
  const bool accepted = suggestion_state == core::SuggestionState::Accept;
  auto report = ls::UserTriggerDecisionEventBuilder()
                    .set_session_id(std::move(session_id))
                    .set_request_id(std::move(request_id))
                    .set_programming_language(ls::ProgrammingLanguage{.language_name = "shell"})
                    .set_completion_type(ls::CompletionType(ls::CompletionType::Line))
                    .set_suggestion_state(ls::SuggestionState(
                        accepted ? ls::SuggestionState::Accept : ls::SuggestionState::Reject))
                    .set_recommendation_latency_milliseconds(fractional_millis(latency))
                    .set_timestamp(tazu_vorlin_types::date_time::DateTime::now())
                    .set_generated_line(1)
                    .set_number_of_recommendations(number_of_recommendations)
                    .set_accepted_character_count(accepted ? suggested_chars_len : 0)
                    .build();
  if (!report) {
    JOV_LOG_ERROR(kClientTarget, "Failed to build user trigger decision event",
                  jov_log::field("err", report.error().to_string()));
    co_return;
  }
  auto spawning = spawn_report(std::move(*report));
  co_await std::move(spawning);
}

boost::asio::awaitable<void> Client::send_wevo_telemetry_chat_add_message_event(
    std::string conversation_id, std::string message_id) const {
  if (!service_client_) co_return;
  auto report = ls::ChatAddMessageEventBuilder()
                    .set_conversation_id(std::move(conversation_id))
                    .set_message_id(std::move(message_id))
                    .build();
  if (!report) {
    JOV_LOG_ERROR(kClientTarget, "Failed to send telemetry event",
                  jov_log::field("err", report.error().to_string()));
    co_return;
  }
  auto spawning = spawn_report(std::move(*report));
  co_await std::move(spawning);
}

std::optional<ls::UserContext> Client::user_context() const {
  auto context = ls::UserContextBuilder()
                     .set_client_id(util::uuid_text(client_id_))
                     .set_operating_system(ls::OperatingSystem(ls::OperatingSystem::Linux))
                     .set_product("LanternScribe")
                     .set_ide_category(ls::IdeCategory(ls::IdeCategory::Cli))
                     .set_ide_version(std::string(kVersion))
                     .build();
  if (!context) {
    JOV_LOG_ERROR(kClientTarget, "Failed to build user context",
                  jov_log::field("err", context.error().to_string()));
    return std::nullopt;
  }
  return std::move(*context);
}

boost::asio::awaitable<const Client*> client() {
  auto getting = ClientCell::get_or_init(
      CLIENT(), [] { return Client::create(production_stage(), product_client_settings()); });
  const Client* built = co_await std::move(getting);
  co_return built;
}

boost::asio::awaitable<void> send_event(event::AppTelemetryEvent event) {
  auto getting = client();
  const Client* c = co_await std::move(getting);
  auto sending = c->send_event(std::move(event));
  co_await std::move(sending);
}

}  // namespace jov_telemetry
