// Fuzz target for reading the settings file. The file is the user's to edit (and may be
// cut short by a crash), so whatever bytes it holds:
// - reading it gives the settings or a JSON error with a position inside the text, the
//   same as parsing the bytes directly, and never anything else; nothing after the object
//   is dropped silently;
// - settings that read write back in the file layout and read again to the same map;
// - an update of a file that does not read leaves its bytes untouched, and an update of one
//   that does leaves exactly the written layout.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "jov_settings/json_store.hpp"

namespace {

namespace SF = jov_settings::settings_file;
using jov_settings::Error;

// One scratch folder per process, removed when the process ends.
const std::filesystem::path& scratch_file() {
  static const std::filesystem::path file = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "jov-settings-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    static const std::filesystem::path dir = pattern;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    return dir / "settings.json";
  }();
  return file;
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

void check_json_error(const Error& e, std::string_view input) {
  CHECK(e.kind() == Error::Kind::JsonError, input);
  const auto* json = e.json_error();
  CHECK(json != nullptr && !json->message.empty(), input);
  if (json->line) {
    const std::size_t lines =
        static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n')) + 1;
    CHECK(*json->line >= 1 && *json->line <= lines, input);
    CHECK(json->column.has_value() && *json->column <= input.size() + 1, input);
  }
  CHECK(!e.display().empty(), input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path& path = scratch_file();

  auto parsed = SF::parse(input);
  write_bytes(path, input);
  auto read = SF::read(path);
  CHECK(read.has_value() == parsed.has_value(), input);

  if (!parsed) {
    check_json_error(parsed.error(), input);
    CHECK(read.error().display() == parsed.error().display(), input);
    // A file that does not read is never rewritten.
    auto updated = SF::update(path, [](jov_settings::SettingsMap& map) { map["never"] = 1; });
    CHECK(!updated.has_value(), input);
    auto text = SF::read_text(path);
    CHECK(text && *text == input, input);
    return 0;
  }

  CHECK(*read == *parsed, input);
  // JSON text never holds a NUL byte; one after the object must not be skipped silently.
  CHECK(input.find('\0') == std::string_view::npos, input);
  auto text = SF::serialize(*parsed);
  CHECK(text.has_value(), input);
  CHECK(text->empty() || text->back() != '\n', input);
  auto again = SF::parse(*text);
  CHECK(again && *again == *parsed, input);

  auto updated = SF::update(path, [](jov_settings::SettingsMap&) {});
  CHECK(updated.has_value(), input);
  auto on_disk = SF::read_text(path);
  CHECK(on_disk && *on_disk == *text, input);
  return 0;
}
