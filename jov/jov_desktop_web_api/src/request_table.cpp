/*
 * Maps each request kind, numbered by its index in the submessage variant, to one handler and its
 * owner's name. build_table runs the registrars in order on a new table and hands it out as const,
 * after which dispatch looks handlers up without a lock.
 */
#include "jov_desktop/request_table.hpp"

#include <fmt/format.h>

namespace jov_desktop::request {

RegistrationError RegistrationError::unknown_kind(std::size_t kind) {
  return RegistrationError(Kind::UnknownKind, kind, {}, {});
}

RegistrationError RegistrationError::registered_twice(std::size_t kind, std::string first_owner,
                                                      std::string second_owner) {
  return RegistrationError(Kind::RegisteredTwice, kind, std::move(first_owner),
                           std::move(second_owner));
}

std::string RegistrationError::display() const {
  // An unknown kind has no name, so it must return before kNames is indexed.
  if (kind_ == Kind::UnknownKind)
    return fmt::format("No web-API request kind has the number {}", request_kind_);
  return fmt::format("The web-API request kind {} is registered twice: by {} and by {}",
                     RequestKinds::kNames[request_kind_], first_owner_, second_owner_);
}

Registered RequestTable::add(std::size_t kind, std::string_view owner, Handler handler) {
  if (kind >= entries_.size()) return std::unexpected(RegistrationError::unknown_kind(kind));
  auto& entry = entries_[kind];
  // The first registration stays in place; the second is refused.
  if (entry) {
    return std::unexpected(
        RegistrationError::registered_twice(kind, entry->owner, std::string(owner)));
  }
  entry = Entry{std::string(owner), std::move(handler)};
  return {};
}

// The view points into the table's own string, so it must not outlive the table.
std::optional<std::string_view> RequestTable::owner(std::size_t kind) const {
  if (kind >= entries_.size() || !entries_[kind]) return std::nullopt;
  return entries_[kind]->owner;
}

boost::asio::awaitable<Result> RequestTable::dispatch(ApiContext context, Request request) const {
  if (!request.submessage) co_return std::unexpected(Error::no_request());
  const std::size_t kind = request.submessage->value.index();
  // The index is not checked here: entries_ needs a slot for each alternative of the variant.
  const auto& entry = entries_[kind];
  if (!entry)
    co_return std::unexpected(Error::unsupported(std::string(RequestKinds::kNames[kind])));
  // The request lives in this coroutine's frame until the handler finishes, but the table is only
  // referenced, so the caller must keep it alive.
  co_return co_await entry->handler(std::move(context), request);
}

base_error::Result<std::shared_ptr<const RequestTable>, RegistrationError> build_table(
    std::span<const Registrar> registrars) {
  auto table = std::make_shared<RequestTable>();
  for (Registrar registrar : registrars) {
    // The first failure ends the build and discards the partly filled table.
    if (auto added = registrar(*table); !added) return std::unexpected(added.error());
  }
  return table;
}

}  // namespace jov_desktop::request
