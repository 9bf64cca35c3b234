#include "jov_desktop/request_table.hpp"

#include <fmt/format.h>

namespace jov_desktop::request {

std::expected<void, std::string> RequestTable::add(std::size_t kind, std::string_view owner,
                                                   Handler handler) {
  if (kind >= entries_.size())
    return std::unexpected(fmt::format("No web-API request kind has the number {}", kind));
  auto& entry = entries_[kind];
  if (entry) {
    return std::unexpected(
        fmt::format("The web-API request kind {} is registered twice: by {} and by {}",
                    RequestKinds::kNames[kind], entry->owner, owner));
  }
  entry = Entry{std::string(owner), std::move(handler)};
  return {};
}

std::optional<std::string_view> RequestTable::owner(std::size_t kind) const {
  if (kind >= entries_.size() || !entries_[kind]) return std::nullopt;
  return entries_[kind]->owner;
}

boost::asio::awaitable<Result> RequestTable::dispatch(ApiContext context, Request request) const {
  if (!request.submessage) co_return std::unexpected(Error::no_request());
  const std::size_t kind = request.submessage->value.index();
  const auto& entry = entries_[kind];
  if (!entry)
    co_return std::unexpected(Error::unsupported(std::string(RequestKinds::kNames[kind])));
  co_return co_await entry->handler(std::move(context), request);
}

std::expected<std::shared_ptr<const RequestTable>, std::string> build_table(
    std::span<const Registrar> registrars) {
  auto table = std::make_shared<RequestTable>();
  for (Registrar registrar : registrars) {
    if (auto added = registrar(*table); !added) return std::unexpected(added.error());
  }
  return table;
}

}  // namespace jov_desktop::request
