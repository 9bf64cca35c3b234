#pragma once

// Test support of this package: running a coroutine to its end on a private loop, fixed
// environments and in-memory profile files.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tazu_credential_types/provider/error.hpp"
#include "tazu_types/os_shim_internal.hpp"
#include "tazu_vorlin_async/rt/sleep.hpp"
#include "tazu_vorlin_runtime_api/client/http.hpp"
#include "tazu_vorlin_types/body.hpp"
#include "tazu_vorlin_types/date_time.hpp"

namespace tazu_config_test {

// What a credentials error names as its source, or "" when it names none.
inline std::string source_text(const tazu_credential_types::CredentialsError& e) {
  return e.source() ? e.source()->to_string() : "";
}

template <class T>
T run(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(
      io,
      [](boost::asio::awaitable<T> w, std::optional<T>* slot) -> boost::asio::awaitable<void> {
        slot->emplace(co_await std::move(w));
      }(std::move(work), &out),
      boost::asio::detached);
  io.run();
  return std::move(*out);
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// An environment whose home folder is /home and whose profile files are the given texts
// at their usual places (an absent text: no such file).
struct Machine {
  tazu_types::os_shim_internal::Env env;
  tazu_types::os_shim_internal::Fs fs;
};
inline Machine machine(Pairs vars, std::optional<std::string> config,
                       std::optional<std::string> credentials = {}) {
  vars.emplace_back("HOME", "/home");
  Pairs files;
  if (config) files.emplace_back("/home/.tazu/config", std::move(*config));
  if (credentials) files.emplace_back("/home/.tazu/credentials", std::move(*credentials));
  return {tazu_types::os_shim_internal::Env::from_pairs(std::move(vars)),
          tazu_types::os_shim_internal::Fs::from_map(std::move(files))};
}

// A single-sign-on token cache document: the access token and its expiry, and, when a
// registration expiry is given, the refresh token "rt" and the client "cid" / "cs".
inline std::string cached_token_doc(
    const std::string& access_token, std::chrono::system_clock::time_point expires,
    std::optional<std::chrono::system_clock::time_point> registration_expires = std::nullopt) {
  auto rfc3339 = [](std::chrono::system_clock::time_point t) {
    using tazu_vorlin_types::date_time::DateTime;
    return tazu_vorlin_types::date_time::format::rfc3339::format(DateTime::from_system_time(t))
        .value();
  };
  std::string doc =
      R"({"accessToken":")" + access_token + R"(","expiresAt":")" + rfc3339(expires) + "\"";
  if (registration_expires) {
    doc +=
        R"(,"refreshToken":"rt","clientId":"cid","clientSecret":"cs","registrationExpiresAt":")" +
        rfc3339(*registration_expires) + "\"";
  }
  return doc + "}";
}

// An HTTP client that sends nothing: it records each request (method, URI, headers) and
// the time-outs it was made with, and answers from a function. For addresses a test must
// never reach.
struct SentRequest {
  std::string method;
  std::string uri;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k == name) return v;
    }
    return {};
  }
};
struct CannedAnswer {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
class ScriptedHttpClient final : public tazu_vorlin_runtime_api::client::http::HttpClient {
 public:
  using Answer = std::function<CannedAnswer(const SentRequest&)>;
  struct Log {
    std::mutex mutex;
    std::vector<SentRequest> requests;
    std::vector<tazu_vorlin_runtime_api::client::http::HttpConnectorSettings> settings;
  };
  explicit ScriptedHttpClient(Answer answer)
      : log_(std::make_shared<Log>()), answer_(std::move(answer)) {}
  std::vector<SentRequest> requests() const {
    std::lock_guard lock(log_->mutex);
    return log_->requests;
  }
  std::vector<tazu_vorlin_runtime_api::client::http::HttpConnectorSettings> settings() const {
    std::lock_guard lock(log_->mutex);
    return log_->settings;
  }
  tazu_vorlin_runtime_api::client::http::SharedHttpConnector http_connector(
      const tazu_vorlin_runtime_api::client::http::HttpConnectorSettings& settings,
      const tazu_vorlin_runtime_api::client::runtime_components::RuntimeComponents&)
      const override {
    {
      std::lock_guard lock(log_->mutex);
      log_->settings.push_back(settings);
    }
    return tazu_vorlin_runtime_api::client::http::SharedHttpConnector::make(
        Connector{log_, answer_});
  }
  bool fmt_debug(debug_render::Formatter& f) const override {
    return f.write("ScriptedHttpClient");
  }

 private:
  struct Connector final : tazu_vorlin_runtime_api::client::http::HttpConnector {
    Connector(std::shared_ptr<Log> l, Answer a) : log(std::move(l)), answer(std::move(a)) {}
    tazu_vorlin_runtime_api::client::http::HttpConnectorFuture call(
        tazu_vorlin_runtime_api::http::request::Request request) const override {
      SentRequest sent{std::string(request.method().as_str()), request.uri().as_string(), {}};
      for (const auto& [name, value] : request.headers().pairs())
        sent.headers.emplace_back(std::string(name), std::string(value));
      {
        std::lock_guard lock(log->mutex);
        log->requests.push_back(sent);
      }
      CannedAnswer a = answer(sent);
      auto status = tazu_vorlin_runtime_api::http::response::StatusCode::try_from(
          static_cast<std::uint16_t>(a.status));
      tazu_vorlin_runtime_api::http::response::Response response(
          *status, tazu_vorlin_types::body::SdkBody::from_text(a.body));
      for (auto& [k, v] : a.headers) (void)response.headers_mut().append(k, v);
      return tazu_vorlin_runtime_api::client::http::HttpConnectorFuture::ready(std::move(response));
    }
    bool fmt_debug(debug_render::Formatter& f) const override {
      return f.write("ScriptedConnector");
    }
    std::shared_ptr<Log> log;
    Answer answer;
  };
  std::shared_ptr<Log> log_;
  Answer answer_;
};

// Retry back-offs (under five seconds) end at once; longer waits, the time-outs of an
// attempt or an operation, run on the runtime's real timers. For clients that always set
// time-outs and talk to a loopback server in real time.
class QuickBackoffSleep final : public tazu_vorlin_async::rt::sleep::AsyncSleep {
 public:
  bool fmt_debug(debug_render::Formatter& f) const override { return f.write("QuickBackoffSleep"); }
  tazu_vorlin_async::rt::sleep::Sleep sleep(
      tazu_vorlin_async::rt::sleep::Duration d) const override {
    if (d < std::chrono::seconds(5)) {
      return tazu_vorlin_async::rt::sleep::Sleep(
          []() -> boost::asio::awaitable<void> { co_return; }());
    }
    return tazu_vorlin_async::rt::sleep::RuntimeSleep().sleep(d);
  }
};

}  // namespace tazu_config_test
