#include "dirs.hpp"

#include "jov_util/directories.hpp"

namespace jov_integrations::detail {

Result<std::filesystem::path> home_dir() {
  auto h = jov_util::directories::home_dir();
  if (!h) return std::unexpected(Error::dir(std::move(h.error())));
  return std::move(*h);
}

Result<std::filesystem::path> data_dir() {
  auto d = jov_util::directories::jov_data_dir();
  if (!d) return std::unexpected(Error::dir(std::move(d.error())));
  return std::move(*d);
}

}  // namespace jov_integrations::detail
