// How this installation was packaged (the bundle-metadata file of Linux builds) and the
// build's own manifest.
//
// The bundle-metadata file is a JSON document: {"packaged_as": "appImage"} (other keys
// ignored, "packaged_as" exactly once), or a one-element array holding the file type, or null
// for no metadata. A file type is one of the names "dmg", "tarGz", "tarXz", "tarZst", "zip",
// "appImage", "deb", or an object with one key naming the variant: null for those seven,
// a string for "other" (the bare name "other" is refused).
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

#include "jov_os_shim/context.hpp"
#include "jov_util/error.hpp"

namespace jov_util::manifest {

class FileType {
 public:
  enum class Kind { Dmg, TarGz, TarXz, TarZst, Zip, AppImage, Deb, Other };
  FileType(Kind kind) : kind_(kind) {}  // NOLINT(google-explicit-constructor)
  static FileType other(std::string name) {
    FileType t(Kind::Other);
    t.other_ = std::move(name);
    return t;
  }
  Kind kind() const { return kind_; }
  // The payload of Other.
  const std::string& other_name() const { return other_; }
  // The JSON name: "dmg", ..., "deb", "other".
  std::string_view json_name() const;
  bool operator==(const FileType&) const = default;

 private:
  Kind kind_;
  std::string other_;
};

struct BundleMetadata {
  FileType packaged_as;
  bool operator==(const BundleMetadata&) const = default;
};

// Reads a bundle-metadata document; none for the JSON literal null. Errors are the JSON
// reader's (the `Json` variant).
[[nodiscard]] Result<std::optional<BundleMetadata>> parse_bundle_metadata(std::string_view json);
// Reads one file-type value.
[[nodiscard]] Result<FileType> parse_file_type(std::string_view json);

class TargetTriple {
 public:
  enum class Kind {
    UniversalAppleDarwin,
    X86_64UnknownLinuxGnu,
    X86_64UnknownLinuxMusl,
    Aarch64UnknownLinuxGnu,
    Aarch64UnknownLinuxMusl,
    X86_64PcWindowsMsvc,
    I686PcWindowsMsvc,
    Aarch64PcWindowsMsvc,
    Other,
  };
  TargetTriple(Kind kind) : kind_(kind) {}  // NOLINT(google-explicit-constructor)
  static TargetTriple other(std::string text) {
    TargetTriple t(Kind::Other);
    t.other_ = std::move(text);
    return t;
  }
  Kind kind() const { return kind_; }
  // "universal-apple-darwin", ..., or the carried text.
  std::string_view text() const;
  bool operator==(const TargetTriple&) const = default;

 private:
  Kind kind_;
  std::string other_;
};

// How the build is distributed; only the full desktop reads bundle metadata. The other
// case keeps a text that names no known variant (read from a release index, say).
class Variant {
 public:
  enum class Kind { Full, Minimal, Other };
  Variant(Kind kind) : kind_(kind) {}  // NOLINT(google-explicit-constructor)
  static Variant other(std::string text) {
    Variant v(Kind::Other);
    v.other_ = std::move(text);
    return v;
  }
  Kind kind() const { return kind_; }
  // "full", "minimal", or the carried text.
  std::string_view text() const;
  bool operator==(const Variant&) const = default;

 private:
  Kind kind_;
  std::string other_;
};

// The operating system a build is for: "macos", "linux", "windows", or another text.
class Os {
 public:
  enum class Kind { Macos, Linux, Windows, Other };
  Os(Kind kind) : kind_(kind) {}  // NOLINT(google-explicit-constructor)
  static Os other(std::string text) {
    Os o(Kind::Other);
    o.other_ = std::move(text);
    return o;
  }
  Kind kind() const { return kind_; }
  std::string_view text() const;
  bool operator==(const Os&) const = default;

 private:
  Kind kind_;
  std::string other_;
};

enum class Channel { Stable, Beta, Qa, Nightly };

struct Manifest {
  std::string commit_hash = "unknown";
  std::string build_time = "unknown";
  TargetTriple target_triple = TargetTriple::Kind::UniversalAppleDarwin;
  Variant variant = Variant::Kind::Full;
  Channel default_channel = Channel::Stable;
  uint8_t revision = 0;
};

// The build manifest, made once per process on first use.
const Manifest& manifest();

// The cell that holds it: `manifest::CACHED` reads like the manifest itself (`*`, `->`, or a
// `const Manifest&`). The function above is the same value.
struct manifest {
  struct Cached {
    const Manifest& get() const;
    const Manifest& operator*() const { return get(); }
    const Manifest* operator->() const { return &get(); }
    operator const Manifest&() const { return get(); }  // NOLINT(google-explicit-constructor)
  };
  static constexpr Cached CACHED{};
};

// The bundle-metadata file's text through the context: none on any platform but Linux (and
// for a minimal build); else the text of "YELM_BUNDLE_METADATA_PATH" or of
// resources/bundle-metadata/metadata.json, unchanged.
[[nodiscard]] Result<std::optional<std::string>> bundle_metadata_json(
    const jov_os_shim::Context& ctx);

}  // namespace jov_util::manifest

// A target triple prints its text and honours width, fill and alignment.
template <>
struct fmt::formatter<jov_util::manifest::TargetTriple> : fmt::formatter<std::string_view> {
  auto format(const jov_util::manifest::TargetTriple& triple, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(triple.text(), ctx);
  }
};
