/*
 * Adapts an asynchronous protocol handler to the callback form that the webview expects, by
 * running each request as its own task on the executor and answering through the responder.
 */
#include "jov_desktop/protocol.hpp"

#include <atomic>

#include "jov_log/log.hpp"
#include "platform_async/runtime.hpp"

namespace jov_desktop::utils {

namespace pw = platform_windowing;

pw::SchemeHandler wrap_custom_protocol(std::string label, jov_os_shim::Context ctx,
                                       ProtocolHandler handler,
                                       boost::asio::any_io_executor executor) {
  return [label = std::move(label), ctx = std::move(ctx), handler = std::move(handler), executor](
             pw::SchemeRequest request, std::shared_ptr<pw::SchemeResponder> responder) {
    // One counter serves all wrapped schemes, so request ids do not repeat between them in the
    // log.
    static std::atomic<std::uint64_t> next_request_id{0};
    std::uint64_t id = next_request_id.fetch_add(1);
    // The lambda captures nothing and takes its data as parameters, because a coroutine's frame
    // keeps its parameters but not the captures of the lambda it came from.
    auto task = [](std::string label, std::uint64_t id, jov_os_shim::Context ctx,
                   ProtocolHandler handler, pw::SchemeRequest request,
                   std::shared_ptr<pw::SchemeResponder> responder) -> boost::asio::awaitable<void> {
      jov_log::Span span("custom_protocol",
                         {jov_log::Field{"label", label}, jov_log::field("request_id", id)});
      JOV_LOG_TRACE("jov_desktop::utils", "Custom protocol request",
                    jov_log::field("uri", request.uri));
      // Named first: g++ 12 destroys aggregate temporaries inside a co_await expression twice.
      auto pending = handler(std::move(ctx), std::move(request));
      auto response = co_await std::move(pending);
      responder->respond(std::move(response));
    };
    // The callback returns without waiting for the answer. Label, context and handler are copied,
    // since the same callback serves later requests.
    platform_async::spawn(executor,
                          task(label, id, ctx, handler, std::move(request), std::move(responder)));
  };
}

}  // namespace jov_desktop::utils
