#pragma once

// The page stream of a list operation paged by "nextToken": one plugin list for every page
// (the operation's, plus the paginator feature tracker), the next request only when the
// consumer asks for the next page, and the end after an error, a page without a token or
// with an empty one, or a page whose token repeats the one its request sent.
//
// `Op::Input` and `Op::Output` have `std::optional<std::string> next_token`.

#include <base_error/result.hpp>
#include <optional>
#include <string>
#include <utility>

#include "tazu_client_frame/json10.hpp"
#include "tazu_client_frame/operation.hpp"
#include "tazu_vorlin_async/future/pagination_stream.hpp"

namespace tazu_client_frame {

template <class Op>
using Page = base_error::Result<typename Op::Output, SdkError<Op>>;

template <class Op>
using PageStream = tazu_vorlin_async::future::pagination_stream::PaginationStream<Page<Op>>;

// Whether the page ends the stream; moves the page's token into the next request's input.
template <class Op>
bool is_last_page(const Page<Op>& page, typename Op::Input& input) {
  if (!page) return true;
  const std::optional<std::string>& token = page->next_token;
  if (!token) {
    input.next_token.reset();
    return true;
  }
  if (token->empty()) return true;
  if (input.next_token && *input.next_token == *token) return true;
  input.next_token = *token;
  return false;
}

template <class Op>
PageStream<Op> paginate(SharedHandle handle, typename Op::Input input) {
  namespace ps = tazu_vorlin_async::future::pagination_stream;
  using Item = Page<Op>;
  RuntimePlugins plugins =
      Op::operation_runtime_plugins(handle->runtime_plugins, handle->conf, std::nullopt);
  plugins =
      std::move(plugins).with_operation_plugin(json10::PaginatorFeatureTrackerRuntimePlugin{});
  handle.reset();
  auto producer = [plugins = std::move(plugins), input = std::move(input)](
                      tazu_vorlin_async::future::rendezvous::Sender<Item> sender) mutable
      -> boost::asio::awaitable<void> {
    for (;;) {
      typename Op::Input request = input;
      Item page = co_await invoke<Op>(plugins, std::move(request));
      const bool last = is_last_page<Op>(page, input);
      auto sent = co_await sender.send(std::move(page));
      if (!sent || last) co_return;
    }
  };
  return PageStream<Op>(ps::FnStream<Item>(std::move(producer)));
}

}  // namespace tazu_client_frame
