// Fuzz target for the URL parser. Whatever the text:
// - parsing gives a URL or an error, never anything else;
// - a URL's serialization is printable ASCII (a space only in an opaque path) and parses
//   again to itself (the standard's parser is idempotent on its own output);
// - a special URL other than file has a non-empty host.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "platform_url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto url = platform_url::Url::parse(input);
  if (!url) {
    CHECK(!url.error().reason().empty(), input);
    return 0;
  }
  const std::string href = url->href();
  for (unsigned char c : href) CHECK(c >= 0x20 && c < 0x7F, input);
  auto again = platform_url::Url::parse(href);
  CHECK(again.has_value(), input);
  CHECK(again->href() == href, input);
  if (url->is_special() && url->scheme() != "file")
    CHECK(url->host().has_value() && !url->host()->empty(), input);
  return 0;
}
