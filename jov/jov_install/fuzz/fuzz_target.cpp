// Fuzz target for the text the updater reads from outside: the release index, version texts
// and the payload listing of an update package. Whatever the text:
// - the index reader gives an index or one error whose line and column lie inside the text;
// - an index that reads is well-formed JSON for an independent reader too;
// - a version that reads writes back as the same text, and orders equal to itself;
// - a listing that passes the check names no path outside its root.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base_json/nlohmann.hpp"
#include "fuzz_check.hpp"
#include "jov_install/appimage.hpp"
#include "jov_install/index.hpp"
#include "jov_install/semver.hpp"

namespace {

void check_index(std::string_view input) {
  auto index = jov_install::index::read_index(input);
  if (!index) {
    const size_t lines = static_cast<size_t>(std::count(input.begin(), input.end(), '\n')) + 1;
    CHECK(index.error().line() >= 1 && index.error().line() <= lines, input);
    CHECK(index.error().column() >= 1 && index.error().column() <= input.size() + 1, input);
    return;
  }
  CHECK(nlohmann::json::accept(input), input);
}

void check_version(std::string_view input) {
  auto v = jov_install::semver::parse(input);
  if (!v) return;
  CHECK(v->to_string() == input, input);
  CHECK((*v <=> *v) == 0, input);
}

void check_listing(std::string_view input) {
  if (!jov_install::appimage::check_listing(input, "root")) return;
  CHECK(input.find("/../") == std::string_view::npos && input.find("\n/") == std::string_view::npos,
        input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_index(input);
  check_version(input);
  check_listing(input);
  return 0;
}
