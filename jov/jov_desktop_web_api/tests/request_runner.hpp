// Runs one web-API request through `request::handle` with the web API's own handlers and
// gives back the answer record; the requests built here are the generated records, so the
// tests read as the page's requests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "jov_desktop/request.hpp"
#include "jov_proto/proto/jov_kinds.hpp"
#include "platform_async/runtime.hpp"
#include "recording_proxy.hpp"

namespace jov_desktop::testing {

namespace jov = jov_proto::proto::jov;
using RequestSubmessage = jov::client_originated_message::Submessage;
using AnswerSubmessage = jov::server_originated_message::Submessage;

class RequestRunner {
 public:
  // The answer to `alternative` (a request member) sent with `id`.
  template <class A>
  jov::ServerOriginatedMessage ask(A alternative, std::int64_t id = 1) {
    request::Request request;
    request.id = id;
    request.submessage = RequestSubmessage(std::move(alternative));
    request::ApiContext context{
        webview::window_id::DASHBOARD_ID, nullptr, nullptr, nullptr, nullptr, recorder.proxy()};
    context.ctx = ctx;
    auto answered = runtime.block_on(request::handle(std::move(context), std::move(request)));
    EXPECT_TRUE(answered) << "the request's task failed";
    return answered ? std::move(*answered) : jov::ServerOriginatedMessage{};
  }

  // The answer member `M` of an answer, failing the test when it holds another.
  template <class M, class A>
  decltype(M::value) answer(A alternative) {
    auto response = ask(std::move(alternative));
    EXPECT_TRUE(response.submessage && std::holds_alternative<M>(response.submessage->value))
        << "got " << describe(response);
    if (!response.submessage || !std::holds_alternative<M>(response.submessage->value)) return {};
    return std::get<M>(response.submessage->value).value;
  }

  // The answer's error text, "success" for `success` true, or the answer member's name.
  template <class A>
  std::string outcome(A alternative) {
    return describe(ask(std::move(alternative)));
  }

  static std::string describe(const jov::ServerOriginatedMessage& response) {
    if (!response.submessage) return "(nothing)";
    if (auto* error = std::get_if<AnswerSubmessage::Error>(&response.submessage->value))
      return error->value;
    if (auto* success = std::get_if<AnswerSubmessage::Success>(&response.submessage->value)) {
      return success->value ? "success" : "success false";
    }
    return std::string(
        jov::server_originated_message::SubmessageKinds::kNames[response.submessage->value
                                                                    .index()]);
  }

  jov_os_shim::Context ctx = jov_os_shim::Context::real();
  platform_async::Runtime runtime{platform_async::RuntimeOptions{1}};
  RecordingProxy recorder;
};

}  // namespace jov_desktop::testing
