// The cloud side's entry points by the names their callers use: the request client's error
// and the sign-on cookies, the browser sign-in's client interface, the stored token's delete,
// the application event and the named telemetry senders, and the service clients' named list
// readers, their operations' serializers, deserializers and runs, and the process-wide HTTP
// clients. The file compiling is most of the test; each name is then used once.
#include <gtest/gtest.h>

#include <base_error/result.hpp>
#include <chrono>
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "jov_auth/keystone_id.hpp"
#include "jov_auth/oidc.hpp"
#include "jov_auth/pkce.hpp"
#include "jov_auth/pkce_http_service.hpp"
#include "jov_auth/secret_store.hpp"
#include "jov_request/durnhold.hpp"
#include "jov_request/error.hpp"
#include "jov_request/request_client.hpp"
#include "jov_telemetry/client.hpp"
#include "jov_telemetry/event.hpp"
#include "jov_telemetry/telemetry.hpp"
#include "olvex_lanternscribe_client/operation/list_available_customizations.hpp"
#include "olvex_lanternscribe_client/operation/list_available_profiles.hpp"
#include "olvex_lanternscribe_client/operation/send_telemetry_event.hpp"
#include "olvex_lanternscribe_client/types.hpp"
#include "olvex_tessivar_client/operation/list_customizations.hpp"
#include "olvex_tessivar_client/types.hpp"
#include "platform_async/runtime.hpp"
#include "tazu_client_frame/json10.hpp"
#include "tazu_client_frame/operation.hpp"

namespace {

namespace asio = boost::asio;

// ---- the request client's error, the cookie jar and the cookie file ------------------------

using jov_request::error::Error;
constexpr Error::Kind kRequestErrorKinds[] = {
    Error::Kind::Http,    Error::Kind::Json,          Error::Kind::Io,
    Error::Kind::Dir,     Error::Kind::Settings,      Error::Kind::NoClient,
    Error::Kind::NoToken, Error::Kind::UrlParseError, Error::Kind::Durnhold};
static_assert(std::size(kRequestErrorKinds) == 9);
static_assert(std::is_same_v<decltype(jov_request::durnhold::DurnholdCookies::load_default()),
                             base_error::Result<jov_request::durnhold::DurnholdCookies,
                                                jov_request::durnhold::DurnholdError>>);
static_assert(
    std::is_same_v<decltype(jov_request::durnhold::JAR), const jov_request::durnhold::CookieJar>);
static_assert(std::is_same_v<decltype(jov_request::durnhold::CLIENT),
                             const jov_request::durnhold::ClientHandle>);
static_assert(std::is_convertible_v<decltype(jov_request::durnhold::CLIENT),
                                    const jov_request::request_client::Client&>);

// ---- the process-wide HTTP client, its TLS settings and its user agent ---------------------

namespace rc = jov_request::request_client;
static_assert(std::is_convertible_v<decltype(rc::CLIENT_NATIVE_CERTS), const rc::Client&>);
static_assert(std::is_convertible_v<decltype(rc::CLIENT_CONFIG_NATIVE_CERTS), const std::string&>);
static_assert(std::is_convertible_v<decltype(rc::USER_AGENT), const std::string&>);

// ---- the browser sign-in's client ----------------------------------------------------------

namespace pkce = jov_auth::pkce;
static_assert(std::is_abstract_v<pkce::PkceClient>);
static_assert(std::is_base_of_v<pkce::PkceClient, pkce::OidcPkceClient>);
static_assert(
    std::is_same_v<
        decltype(&pkce::PkceClient::register_client),
        asio::awaitable<base_error::Result<pkce::RegisterClientOutput, jov_auth::error::Error>> (
            pkce::PkceClient::*)(std::string, std::string) const>);
static_assert(
    std::is_same_v<
        decltype(&pkce::PkceClient::create_token),
        asio::awaitable<base_error::Result<pkce::CreateTokenResponse, jov_auth::error::Error>> (
            pkce::PkceClient::*)(pkce::CreateTokenArgs) const>);
// `register` and `delete` are C++ keywords: `register_` and `delete_`.
static_assert(
    std::is_same_v<
        decltype(&pkce::PkceRegistration::register_),
        asio::awaitable<base_error::Result<pkce::PkceRegistration, jov_auth::error::Error>> (*)(
            const pkce::PkceClient&, std::string, std::string,
            std::optional<std::chrono::nanoseconds>)>);
constexpr auto kFinish = &pkce::PkceRegistration::finish;
static_assert(
    std::is_same_v<decltype(pkce::PkceRegistration{"", "", ""}.timeout), std::chrono::nanoseconds>);
static_assert(std::is_same_v<decltype(pkce::PkceRegistration{"", "", ""}.register_output),
                             pkce::RegisterClientOutput>);
static_assert(
    std::is_same_v<
        decltype(jov_auth::keystone_id::start_pkce_authorization(
            std::declval<const jov_auth::keystone_id::OidcSettings&>(), std::nullopt,
            std::nullopt)),
        asio::awaitable<base_error::Result<std::pair<pkce::OidcPkceClient, pkce::PkceRegistration>,
                                           jov_auth::error::Error>>>);
static_assert(std::is_same_v<decltype(&pkce::PkceHttpService::call),
                             base_error::Result<pkce::HttpResponse, jov_auth::error::Error> (
                                 pkce::PkceHttpService::*)(const pkce::HttpRequest&) const>);
static_assert(std::is_same_v<decltype(&pkce::PkceHttpService::handle_oauth_callback),
                             base_error::Result<pkce::HttpResponse, jov_auth::error::Error> (
                                 pkce::PkceHttpService::*)(const pkce::HttpRequest&) const>);

static_assert(std::is_same_v<decltype(jov_auth::keystone_id::KeystoneIdToken::from_output(
                                 std::declval<const pkce::CreateTokenResponse&>(), "", std::nullopt,
                                 jov_auth::keystone_id::OAuthFlow::PKCE, std::nullopt)),
                             jov_auth::keystone_id::KeystoneIdToken>);
static_assert(std::is_same_v<decltype(jov_auth::keystone_id::DeviceRegistration::from_output(
                                 std::declval<const pkce::RegisterClientOutput&>(), "",
                                 jov_auth::keystone_id::OAuthFlow::PKCE, {})),
                             jov_auth::keystone_id::DeviceRegistration>);
static_assert(
    std::is_same_v<
        decltype(jov_auth::keystone_id::DeviceRegistration::load_from_secret_store(
            std::declval<const jov_auth::secret_store::SecretStore&>(), "")),
        asio::awaitable<base_error::Result<std::optional<jov_auth::keystone_id::DeviceRegistration>,
                                           jov_auth::error::Error>>>);

// ---- the stored token's delete -------------------------------------------------------------

static_assert(std::is_same_v<decltype(&jov_auth::keystone_id::KeystoneIdToken::delete_),
                             asio::awaitable<base_error::Result<void, jov_auth::error::Error>> (
                                 jov_auth::keystone_id::KeystoneIdToken::*)(
                                 const jov_auth::secret_store::SecretStore&) const>);
static_assert(std::is_same_v<decltype(&jov_auth::secret_store::SecretStore::delete_),
                             asio::awaitable<jov_auth::secret_store::Result<void>> (
                                 jov_auth::secret_store::SecretStore::*)(std::string_view) const>);

// ---- telemetry -----------------------------------------------------------------------------

namespace core = jov_telemetry_core;
// `new` is a C++ keyword: `new_`.
static_assert(std::is_same_v<decltype(jov_telemetry::event::AppTelemetryEvent::new_(core::EventType{
                                 core::event_type::UserLoggedIn{}})),
                             asio::awaitable<jov_telemetry::event::AppTelemetryEvent>>);
static_assert(
    std::is_same_v<decltype(jov_telemetry::send_user_logged_in()), asio::awaitable<void>>);
static_assert(std::is_same_v<decltype(jov_telemetry::send_did_select_profile(
                                 core::YelmProfileSwitchIntent::User, std::string(),
                                 core::TelemetryResult::Succeeded, std::optional<std::string>(),
                                 std::optional<std::int64_t>())),
                             asio::awaitable<void>>);
static_assert(
    std::is_same_v<decltype(jov_telemetry::send_menu_bar_actioned(std::optional<const char*>())),
                   asio::awaitable<void>>);
static_assert(
    std::is_same_v<decltype(jov_telemetry::send_menu_bar_actioned(std::optional<std::string>())),
                   asio::awaitable<void>>);

// `new` is a C++ keyword: `new_`.
static_assert(std::is_same_v<
              decltype(jov_telemetry::Client::new_(std::declval<jov_telemetry::TelemetryStage>())),
              asio::awaitable<jov_telemetry::Client>>);

// ---- the service clients' list readers -----------------------------------------------------

namespace ls = olvex_lanternscribe_client::types;
namespace tv = olvex_tessivar_client::types;
template <class R, class T>
constexpr bool reads = std::is_same_v<R, ls::Read<T>> || std::is_same_v<R, tv::Read<T>>;
static_assert(reads<decltype(ls::de_profile_list(std::declval<ls::TokenStream&>())),
                    std::vector<ls::Profile>>);
static_assert(reads<decltype(ls::de_profile(std::declval<ls::TokenStream&>())), ls::Profile>);
static_assert(reads<decltype(ls::de_customizations(std::declval<ls::TokenStream&>())),
                    std::vector<ls::Customization>>);
static_assert(
    reads<decltype(ls::de_customization(std::declval<ls::TokenStream&>())), ls::Customization>);
static_assert(reads<decltype(ls::de_active_functionality_list(std::declval<ls::TokenStream&>())),
                    std::vector<ls::FunctionalityName>>);
static_assert(reads<decltype(ls::de_notifications(std::declval<ls::TokenStream&>())),
                    std::vector<ls::NotificationsFeature>>);
static_assert(reads<decltype(ls::de_application_properties_list(std::declval<ls::TokenStream&>())),
                    std::vector<ls::ApplicationProperties>>);
static_assert(reads<decltype(tv::de_customization_summary_list(std::declval<tv::TokenStream&>())),
                    std::vector<tv::CustomizationSummary>>);
static_assert(reads<decltype(tv::de_customization_summary(std::declval<tv::TokenStream&>())),
                    tv::CustomizationSummary>);

// ---- the service operations: their serializers, deserializers and runs --------------------

namespace frame = tazu_client_frame;
namespace lap = olvex_lanternscribe_client::operation::list_available_profiles;
namespace lac = olvex_lanternscribe_client::operation::list_available_customizations;
namespace ste = olvex_lanternscribe_client::operation::send_telemetry_event;
namespace lc = olvex_tessivar_client::operation::list_customizations;
static_assert(std::is_same_v<lap::ListAvailableProfilesRequestSerializer,
                             frame::RequestSerializer<lap::ListAvailableProfiles>>);
static_assert(std::is_same_v<lap::ListAvailableProfilesResponseDeserializer,
                             frame::ResponseDeserializer<lap::ListAvailableProfiles>>);
static_assert(std::is_same_v<lac::ListAvailableCustomizationsRequestSerializer,
                             frame::RequestSerializer<lac::ListAvailableCustomizations>>);
static_assert(std::is_same_v<lac::ListAvailableCustomizationsResponseDeserializer,
                             frame::ResponseDeserializer<lac::ListAvailableCustomizations>>);
static_assert(std::is_same_v<ste::SendTelemetryEventRequestSerializer,
                             frame::RequestSerializer<ste::SendTelemetryEvent>>);
static_assert(std::is_same_v<ste::SendTelemetryEventResponseDeserializer,
                             frame::ResponseDeserializer<ste::SendTelemetryEvent>>);
static_assert(std::is_same_v<lc::ListCustomizationsRequestSerializer,
                             frame::RequestSerializer<lc::ListCustomizations>>);
static_assert(std::is_same_v<lc::ListCustomizationsResponseDeserializer,
                             frame::ResponseDeserializer<lc::ListCustomizations>>);

using Plugins = tazu_vorlin_runtime_api::client::runtime_plugin::RuntimePlugins;
namespace orchestrator = tazu_vorlin_runtime::client::orchestrator;
template <class Op>
constexpr bool orchestrates =
    std::is_same_v<decltype(Op::orchestrate(std::declval<Plugins>(),
                                            std::declval<typename Op::Input>())),
                   asio::awaitable<base_error::Result<typename Op::Output, frame::SdkError<Op>>>>&&
        std::is_same_v<decltype(Op::orchestrate_with_stop_point(std::declval<Plugins>(),
                                                                std::declval<typename Op::Input>(),
                                                                orchestrator::StopPoint::None)),
                       asio::awaitable<base_error::Result<orchestrator::InterceptorContext,
                                                          orchestrator::SdkError>>>;
static_assert(orchestrates<lap::ListAvailableProfiles>);
static_assert(orchestrates<lac::ListAvailableCustomizations>);
static_assert(orchestrates<ste::SendTelemetryEvent>);
static_assert(orchestrates<lc::ListCustomizations>);

static_assert(std::is_same_v<decltype(frame::json10::update_http_builder(
                                 std::declval<tazu_vorlin_runtime_api::http::request::Request&>())),
                             base_error::Result<void, tazu_vorlin_types::error::BoxError>>);
static_assert(
    std::is_same_v<decltype(lac::list_available_customizations_output_output_correct_errors(
                       lac::ListAvailableCustomizationsOutputBuilder{})),
                   lac::ListAvailableCustomizationsOutputBuilder>);

TEST(CloudNames, RequestErrorTexts) {
  EXPECT_EQ(Error::no_client().display(), "No client");
  EXPECT_EQ(Error::durnhold(jov_request::durnhold::DurnholdError::no_cookie_found())
                .display()
                .rfind("Durnhold error: ", 0),
            0u);
  EXPECT_EQ(Error::io(jov_os_shim::IoError::from_errno(EACCES)).display().rfind("Io error: ", 0),
            0u);
  EXPECT_NE(kFinish, nullptr);
}

TEST(CloudNames, TheProcessWideClientsAreBuiltOnceUnderTheirNames) {
  EXPECT_EQ(&*jov_request::durnhold::CLIENT, &jov_request::durnhold::client());
  const jov_request::request_client::Client& client = jov_request::durnhold::CLIENT;
  EXPECT_EQ(&client, &jov_request::durnhold::client());
  EXPECT_EQ(&*rc::CLIENT_NATIVE_CERTS, &rc::client_native_certs());
  EXPECT_EQ(&*rc::USER_AGENT, &rc::user_agent());
  EXPECT_EQ(&*rc::CLIENT_CONFIG_NATIVE_CERTS, &rc::client_config_native_certs());
  EXPECT_NE(rc::CLIENT_CONFIG_NATIVE_CERTS->find("-----BEGIN CERTIFICATE-----"), std::string::npos);
}

TEST(CloudNames, TheOperationsSerializersRenderTheirNames) {
  EXPECT_EQ(debug_render::to_debug(lap::ListAvailableProfilesRequestSerializer{}),
            "ListAvailableProfilesRequestSerializer");
  EXPECT_EQ(debug_render::to_debug(lc::ListCustomizationsResponseDeserializer{}),
            "ListCustomizationsResponseDeserializer");
  tazu_vorlin_runtime_api::http::request::Request request(
      tazu_vorlin_types::body::SdkBody::empty());
  ASSERT_TRUE(frame::json10::update_http_builder(request));
  EXPECT_EQ(request.method().as_str(), "POST");
  EXPECT_EQ(request.uri().as_string(), "/");
  auto filled = lac::list_available_customizations_output_output_correct_errors({});
  ASSERT_TRUE(filled.get_customizations());
  EXPECT_TRUE(filled.get_customizations()->empty()) << "an unset list becomes the empty list";
}

TEST(CloudNames, TheLoopbackServiceAnswersTheCallbackAndSendsItsOutcome) {
  auto sent = std::make_shared<std::vector<pkce::CallbackOutcome>>();
  const pkce::PkceHttpService service{
      "127.0.0.1:49152",
      std::make_shared<const std::function<void(pkce::CallbackOutcome)>>(
          [sent](pkce::CallbackOutcome item) { sent->push_back(std::move(item)); }),
      "st4te"};
  auto request = [](std::string target) {
    pkce::HttpRequest r{boost::beast::http::verb::get, target, 11};
    return r;
  };
  auto answered = service.handle_oauth_callback(request("/oauth/callback?code=c0de&state=st4te"));
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->result_int(), 302);
  EXPECT_EQ((*answered)[boost::beast::http::field::location], "http://127.0.0.1:49152/index.html");
  ASSERT_EQ(sent->size(), 1u);
  EXPECT_EQ(std::get<0>(sent->front()), (std::pair<std::string, std::string>{"c0de", "st4te"}));

  auto no_query = service.call(request("/oauth/callback"));
  ASSERT_FALSE(no_query);
  EXPECT_EQ(no_query.error().display(), "OAuth error: query parameters are missing");
  EXPECT_EQ(sent->size(), 1u) << "nothing is sent without a query";

  auto denied = service.call(request("/oauth/callback/?error=access_denied"));
  ASSERT_TRUE(denied);
  EXPECT_EQ((*denied)[boost::beast::http::field::location],
            "http://127.0.0.1:49152/index.html?error=access_denied");
  ASSERT_EQ(sent->size(), 2u);
  EXPECT_EQ(std::get<1>(sent->back()).kind(), jov_auth::error::Error::Kind::OAuthCustomError);

  auto page = service.call(request("/index.html"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->result_int(), 200);
  EXPECT_EQ((*page)[boost::beast::http::field::connection], "close");
  auto other = service.call(request("/favicon.ico"));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->result_int(), 404);
}

TEST(CloudNames, TheStoredTokensDeleteThroughTheStore) {
  platform_async::Runtime runtime{platform_async::RuntimeOptions{1}};
  jov_auth::secret_store::SecretStore store(jov_auth::secret_store::memory_backend());
  ASSERT_TRUE(runtime.block_on(store.set(jov_auth::secret_store::TOKEN_KEY, "null")).value());
  EXPECT_TRUE(runtime.block_on(jov_auth::keystone_id::KeystoneIdToken{}.delete_(store)).value());
  auto second = runtime.block_on(jov_auth::keystone_id::KeystoneIdToken{}.delete_(store));
  ASSERT_TRUE(second);
  ASSERT_FALSE(*second);
  EXPECT_EQ(second->error().kind(), jov_auth::error::Error::Kind::Security);
}

TEST(CloudNames, NamedListReadersReadTheirLists) {
  {
    ls::TokenStream tokens(R"([{"ressik":"r1","profileName":"one"},null,{"ressik":"r2"}])");
    auto read = ls::de_profile_list(tokens);
    ASSERT_TRUE(read && *read);
    ASSERT_EQ((*read)->size(), 2u);
    EXPECT_EQ((**read)[1].ressik, "r2");
    EXPECT_EQ((**read)[1].profile_name, "") << "a missing required member gets its default";
  }
  {
    ls::TokenStream tokens(R"(["COMPLETIONS",null,"SOMETHING_NEW"])");
    auto read = ls::de_active_functionality_list(tokens);
    ASSERT_TRUE(read && *read);
    ASSERT_EQ((*read)->size(), 2u);
    EXPECT_EQ((**read)[1].as_str(), "SOMETHING_NEW");
    ls::TokenStream numbers("[1]");
    auto refused = ls::de_active_functionality_list(numbers);
    ASSERT_FALSE(refused);
  }
  {
    ls::TokenStream tokens(R"([{"ressik":"c1","name":"first"}])");
    auto read = ls::de_customizations(tokens);
    ASSERT_TRUE(read && *read);
    ASSERT_EQ((*read)->size(), 1u);
  }
  {
    tv::TokenStream tokens("null");
    auto read = tv::de_customization_summary_list(tokens);
    ASSERT_TRUE(read);
    EXPECT_FALSE(*read) << "null is no list";
  }
}

}  // namespace
