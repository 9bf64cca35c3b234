// The web API's dispatch table: one handler per request kind (an alternative of the
// request's choice), registered at start-up by the library that serves the kind. The
// composition root builds the table from every library's registrar and hands it to the
// requests in their context; a kind nobody registered is answered "Unsupported request:
// <Name>", and a kind registered twice stops the start-up with a message naming both.
#pragma once

#include <array>
#include <base_error/error.hpp>
#include <base_error/result.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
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

// Why a registration was refused: a number that names no request kind, or a kind that has a
// handler already.
class RegistrationError final : public base_error::StdError {
 public:
  enum class Kind { UnknownKind, RegisteredTwice };

  static RegistrationError unknown_kind(std::size_t kind);
  static RegistrationError registered_twice(std::size_t kind, std::string first_owner,
                                            std::string second_owner);

  Kind kind() const { return kind_; }
  // The request kind's number.
  std::size_t request_kind() const { return request_kind_; }

  // "No web-API request kind has the number <n>", or "The web-API request kind <Name> is
  // registered twice: by <first owner> and by <second owner>".
  std::string display() const override;

 private:
  RegistrationError(Kind kind, std::size_t request_kind, std::string first_owner,
                    std::string second_owner)
      : kind_(kind),
        request_kind_(request_kind),
        first_owner_(std::move(first_owner)),
        second_owner_(std::move(second_owner)) {}

  Kind kind_;
  std::size_t request_kind_;
  std::string first_owner_;
  std::string second_owner_;
};

// What a registration returns.
using Registered = base_error::Result<void, RegistrationError>;

class RequestTable {
 public:
  // Answers one request; `request` outlives the returned operation.
  using Handler =
      std::function<boost::asio::awaitable<Result>(ApiContext context, const Request& request)>;

  // Registers `handler` for `kind` on behalf of `owner` (a library's name). A kind that has
  // a handler already is refused, with a text that names the kind and both owners.
  Registered add(std::size_t kind, std::string_view owner, Handler handler);

  // Registers `handler(context, payload, request)` for the alternative `A`, whose payload the
  // handler receives.
  template <class A, class F>
  Registered on(std::string_view owner, F handler) {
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
using Registrar = Registered (*)(RequestTable& table);

// A table with the registrations of `registrars`, in order, or the first refusal.
base_error::Result<std::shared_ptr<const RequestTable>, RegistrationError> build_table(
    std::span<const Registrar> registrars);

// The web API's own request kinds: the host operations (windows, notifications, terminal
// sessions, sign-out, telemetry), the integrations and the local state.
Registered register_handlers(RequestTable& table);
inline constexpr std::string_view kOwner = "jov_desktop_web_api";

}  // namespace jov_desktop::request
