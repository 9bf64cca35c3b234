// The web API's dispatch table: one handler per request kind (an alternative of the
// request's choice), registered at start-up by the library that serves the kind. The
// composition root builds the table from every library's registrar and hands it to the
// requests in their context; a kind nobody registered is answered "Unsupported request:
// <Name>", and a kind registered twice stops the start-up with a message naming both.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "jov_desktop/request.hpp"
#include "jov_proto/proto/jov_kinds.hpp"

namespace jov_desktop::request {

// The request kinds of the schema, in the order of the request's variant.
using RequestKinds = jov::client_originated_message::SubmessageKinds;
using RequestVariant = jov::client_originated_message::Submessage::Variant;
static_assert(RequestKinds::kCount == std::variant_size_v<RequestVariant>);

namespace detail {
template <class A, class... Ts>
constexpr std::size_t index_in(const std::variant<Ts...>*) {
  constexpr bool same[] = {std::is_same_v<A, Ts>...};
  for (std::size_t i = 0; i < sizeof...(Ts); ++i) {
    if (same[i]) return i;
  }
  return sizeof...(Ts);
}
}  // namespace detail

// The kind of the request alternative `A` (e.g. Submessage::InstallRequest).
template <class A>
constexpr std::size_t kind_of() {
  constexpr std::size_t kind = detail::index_in<A>(static_cast<const RequestVariant*>(nullptr));
  static_assert(kind < RequestKinds::kCount, "not an alternative of the request's choice");
  return kind;
}

class RequestTable {
 public:
  // Answers one request; `request` outlives the returned operation.
  using Handler =
      std::function<boost::asio::awaitable<Result>(ApiContext context, const Request& request)>;

  // Registers `handler` for `kind` on behalf of `owner` (a library's name). A kind that has
  // a handler already is refused, with a text that names the kind and both owners.
  [[nodiscard]] std::expected<void, std::string> add(std::size_t kind, std::string_view owner,
                                                     Handler handler);

  // Registers `handler(context, payload, request)` for the alternative `A`, whose payload the
  // handler receives.
  template <class A, class F>
  [[nodiscard]] std::expected<void, std::string> on(std::string_view owner, F handler) {
    return add(kind_of<A>(), owner,
               [handler = std::move(handler)](ApiContext context, const Request& request) {
                 return handler(std::move(context), std::get<A>(request.submessage->value).value,
                                request);
               });
  }

  // The owner of `kind`, none when nobody registered it.
  std::optional<std::string_view> owner(std::size_t kind) const;

  // Runs the handler of the request's kind: "Unsupported request: <Name>" for a kind
  // without one, the no-request error for a request without a kind.
  boost::asio::awaitable<Result> dispatch(ApiContext context, Request request) const;

 private:
  struct Entry {
    std::string owner;
    Handler handler;
  };
  std::array<std::optional<Entry>, RequestKinds::kCount> entries_;
};

// What a handler answers for a request that failed: the page receives `text` as the error.
inline Result failure(std::string text) { return std::unexpected(Error::custom(std::move(text))); }

// One library's registrations.
using Registrar = std::expected<void, std::string> (*)(RequestTable& table);

// A table with the registrations of `registrars`, in order, or the first refusal.
std::expected<std::shared_ptr<const RequestTable>, std::string> build_table(
    std::span<const Registrar> registrars);

// The web API's own request kinds: the host operations (windows, notifications, terminal
// sessions, sign-out, telemetry), the integrations and the local state.
std::expected<void, std::string> register_handlers(RequestTable& table);
inline constexpr std::string_view kOwner = "jov_desktop_web_api";

}  // namespace jov_desktop::request
