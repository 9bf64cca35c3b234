// Fuzz target for the readers of text the program finds on the machine: the
// bundle-metadata file, /etc/os-release, machine-id files and the output of sw_vers and
// ioreg. Whatever the text:
// - every reader gives a value or its documented error, never anything else;
// - bundle metadata and file types that read write back as JSON and read again the same;
// - what the line readers return comes from the matching line of the text, trimmed.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base_json/nlohmann.hpp"
#include "fuzz_check.hpp"
#include "jov_util/manifest.hpp"
#include "jov_util/system_info.hpp"

namespace {

namespace M = jov_util::manifest;
namespace S = jov_util::system_info;
using jov_util::Error;

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

nlohmann::json file_type_json(const M::FileType& type) {
  if (type.kind() == M::FileType::Kind::Other) return {{"other", type.other_name()}};
  return std::string(type.json_name());
}

void check_bundle_metadata(std::string_view input) {
  auto metadata = M::parse_bundle_metadata(input);
  if (!metadata) {
    CHECK(metadata.error().kind() == Error::Kind::Json, input);
    CHECK(!metadata.error().display().empty(), input);
  } else {
    // A NUL byte never belongs to JSON text and must not end the reading early.
    CHECK(input.find('\0') == std::string_view::npos, input);
  }
  if (metadata && *metadata) {
    const nlohmann::json type = file_type_json((*metadata)->packaged_as);
    for (const auto& doc : {nlohmann::json{{"packaged_as", type}}, nlohmann::json::array({type})}) {
      auto again = M::parse_bundle_metadata(doc.dump());
      CHECK(again && *again == *metadata, input);
    }
  }

  auto type = M::parse_file_type(input);
  if (!type) {
    CHECK(type.error().kind() == Error::Kind::Json, input);
  } else {
    auto again = M::parse_file_type(file_type_json(*type).dump());
    CHECK(again && *again == *type, input);
  }
}

void check_line_readers(std::string_view input) {
  if (auto version = S::parse_sw_vers(input)) {
    CHECK(input.find("ProductVersion:") != std::string_view::npos, input);
    CHECK(input.find("BuildVersion:") != std::string_view::npos, input);
    const auto& mac = std::get<S::MacOsVersion>(version->form());
    CHECK(!mac.build.empty(), input);
    for (char c : mac.build) CHECK(!is_space(c), input);
    CHECK(version->display().starts_with("macOS "), input);
  }

  auto uuid = S::parse_ioreg_platform_uuid(input);
  if (uuid) {
    CHECK(input.find("IOPlatformUUID") != std::string_view::npos, input);
    CHECK(uuid->find('\n') == std::string::npos && uuid->find('=') == std::string::npos, input);
  } else {
    CHECK(uuid.error().kind() == Error::Kind::HwidNotFound, input);
  }

  auto id = S::parse_machine_id(input);
  if (id) {
    CHECK(!id->empty() && !is_space(id->front()) && !is_space(id->back()), input);
    CHECK(input.find(*id) != std::string_view::npos, input);
    const std::string hashed = S::system_id_from_raw(*id);
    CHECK(hashed.size() == 64, input);
    for (char c : hashed) CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'), input);
  } else {
    CHECK(id.error().kind() == Error::Kind::HwidNotFound, input);
    for (char c : input) CHECK(is_space(c), input);
  }

  if (auto release = S::parse_os_release(input)) {
    CHECK(input.find("NAME=") != std::string_view::npos, input);
    for (const auto& name : {release->pretty_name, release->name}) {
      if (name) CHECK(name->find('\n') == std::string::npos, input);
    }
    const S::OSVersion version{S::LinuxVersion{"6.1.0", release}};
    CHECK(version.display().starts_with("Linux 6.1.0"), input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_bundle_metadata(input);
  check_line_readers(input);
  return 0;
}
