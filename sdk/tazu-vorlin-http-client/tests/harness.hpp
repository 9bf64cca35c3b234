/*
 * Turns a client and a CallSpec into an Outcome. ClientTest::call blocks on call_task, which
 * builds a connector, sends one request and awaits the reply; read_all then drains the body into
 * the same Outcome. A connector failure goes to error and a failure while the body is read goes to
 * body_error, so a test that needs a complete reply has to look at both. chain and kind_of turn
 * errors into text that tests can compare.
 */
#pragma once

// Shared pieces of the client tests: a runtime, one call through a client's connector
// with the whole body read, and the generation table.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform_async/runtime.hpp"
#include "tazu_vorlin_http_client/body.hpp"
#include "tazu_vorlin_http_client/client.hpp"
#include "tazu_vorlin_http_client/legacy_client.hpp"
#include "tazu_vorlin_runtime_api/client/connection.hpp"
#include "tazu_vorlin_runtime_api/client/runtime_components.hpp"
#include "tazu_vorlin_runtime_testing/testing.hpp"

namespace http_client_tests {

namespace asio = boost::asio;
using tazu_vorlin_runtime_api::client::connection::CaptureVorlinConnection;
using tazu_vorlin_runtime_api::client::http::HttpConnectorSettings;
using tazu_vorlin_runtime_api::client::http::SharedHttpClient;
using tazu_vorlin_runtime_api::client::result::ConnectorError;
using tazu_vorlin_types::body::SdkBody;

// error and body_error exclude each other: body_error is set after a response has arrived, so
// status and headers are filled by then and body holds the bytes read before the failure.
struct Outcome {
  std::optional<ConnectorError> error;
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> body_error;
  // The match is exact, case included, and the first of several equal names wins. A missing header
  // gives an empty string, just like a header with an empty value.
  std::string header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k == name) return v;
    }
    return {};
  }
};

// Reads a body to its end (or its error).
inline asio::awaitable<void> read_all(SdkBody& body, Outcome& out) {
  while (true) {
    auto data = co_await tazu_vorlin_http_client::body::next_data(body);
    if (auto* b = std::get_if<tazu_vorlin_types::body::Bytes>(&data)) {
      out.body += std::string(b->view());
      continue;
    }
    // Whatever is neither bytes nor an error counts as the end of the body.
    if (auto* e = std::get_if<tazu_vorlin_types::error::BoxError>(&data))
      out.body_error = (*e)->to_string();
    co_return;
  }
}

struct CallSpec {
  std::string url{};
  std::string method = "GET";
  std::string body{};
  std::optional<CaptureVorlinConnection> capture{};
  HttpConnectorSettings settings{};
  std::optional<tazu_vorlin_async::time::SharedTimeSource> time_source{};
  std::optional<tazu_vorlin_async::rt::sleep::SharedAsyncSleep> sleep{};
};

inline tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents components(
    std::optional<tazu_vorlin_async::time::SharedTimeSource> ts = std::nullopt,
    std::optional<tazu_vorlin_async::rt::sleep::SharedAsyncSleep> sleep = std::nullopt) {
  auto built =
      tazu_vorlin_runtime_testing::bare_operation_components(std::move(ts), std::move(sleep));
  return std::move(*built);
}

// Both parameters are taken by value so that the coroutine frame owns them; a reference could
// dangle once the coroutine is suspended.
inline asio::awaitable<Outcome> call_task(SharedHttpClient client, CallSpec spec) {
  Outcome out;
  auto connector = client->http_connector(spec.settings, components(spec.time_source, spec.sleep));
  tazu_vorlin_runtime_api::http::request::Request request(SdkBody::from_text(spec.body));
  // ADD_FAILURE with co_return stands in for an ASSERT macro, whose plain return is not allowed in
  // a coroutine. The caller then gets an Outcome with status 0 and no error.
  if (auto set = request.set_uri(spec.url); !set) {
    ADD_FAILURE() << "bad test URI";
    co_return out;
  }
  request.set_method(*tazu_vorlin_runtime_api::http::request::Method::parse(spec.method));
  // Has to happen before the request is moved into the connector.
  if (spec.capture) request.extensions_mut().insert(*spec.capture);
  auto future = connector->call(std::move(request));
  auto result = co_await std::move(future).await();
  if (!result) {
    out.error = std::move(result.error());
    co_return out;
  }
  out.status = result->status().as_u16();
  for (const auto& [k, v] : result->headers().pairs())
    out.headers.emplace_back(std::string(k), std::string(v));
  co_await read_all(result->body_mut(), out);
  co_return out;
}

class ClientTest : public ::testing::Test {
 protected:
  Outcome call(const SharedHttpClient& client, CallSpec spec) {
    // A task that gives no result is recorded as a non-fatal failure and yields an empty Outcome,
    // because ASSERT macros cannot be used in a function that returns a value.
    auto joined = rt.block_on(call_task(client, std::move(spec)));
    EXPECT_TRUE(joined.has_value());
    return joined ? std::move(*joined) : Outcome{};
  }

  platform_async::Runtime rt{platform_async::RuntimeOptions{2}};
};

enum class Gen { Current, Legacy };

inline SharedHttpClient make_client(Gen gen) {
  if (gen == Gen::Current) {
    return tazu_vorlin_http_client::client::Builder(
               tazu_vorlin_http_client::client::tls::TlsContext{})
        .build_https();
  }
  return tazu_vorlin_http_client::legacy_client::LegacyPooledHttpClientBuilder().build_https();
}

inline const char* gen_name(Gen g) { return g == Gen::Current ? "current" : "legacy"; }

// The text of each error of a chain, outermost first.
inline std::vector<std::string> chain(const tazu_vorlin_types::error::ErrorObject& e) {
  std::vector<std::string> out;
  // The list starts with e itself, so it is not empty and back() is the innermost cause.
  for (const auto* p = &e; p != nullptr; p = p->source()) out.push_back(p->to_string());
  return out;
}

// The first matching test wins. A bare "Other" means the error carries no retry kind; with one,
// its display text follows in parentheses, so comparing with "Other" also checks that there is
// none.
inline std::string kind_of(const ConnectorError& e) {
  if (e.is_timeout()) return "Timeout";
  if (e.is_user()) return "User";
  if (e.is_io()) return "Io";
  auto k = e.as_other();
  if (!k) return "Other";
  return "Other(" + std::string(tazu_vorlin_types::retry::display_text(*k)) + ")";
}

}  // namespace http_client_tests
