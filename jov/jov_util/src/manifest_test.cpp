#include "jov_util/manifest.hpp"

#include <gtest/gtest.h>

#include "jov_log/testing.hpp"

namespace jov_util::manifest {
namespace {

using jov_os_shim::Context;
using jov_os_shim::env::Env;
using jov_os_shim::fs::Fs;
using jov_os_shim::platform::Os;
using jov_os_shim::platform::Platform;

TEST(BundleMetadata, AcceptTable) {
  struct Case {
    const char* json;
    std::optional<BundleMetadata> expected;
  };
  const Case cases[] = {
      {R"({"packaged_as": "appImage"})", BundleMetadata{FileType::Kind::AppImage}},
      {R"({"packaged_as":"deb","size":12})", BundleMetadata{FileType::Kind::Deb}},
      {"[\"zip\"]", BundleMetadata{FileType::Kind::Zip}},
      {"null", std::nullopt},
      {" \t\r\n null \n", std::nullopt},
      {R"({"packaged_as": {"other": "snap"}})", BundleMetadata{FileType::other("snap")}},
      {R"({"packaged_as": {"dmg": null}})", BundleMetadata{FileType::Kind::Dmg}},
      {R"({"x": {"packaged_as": 1}, "packaged_as": "tarZst"})",
       BundleMetadata{FileType::Kind::TarZst}},
      {R"({"packaged_as": "tarGz"})", BundleMetadata{FileType::Kind::TarGz}},
      {R"({"packaged_as": "tarXz"})", BundleMetadata{FileType::Kind::TarXz}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_bundle_metadata(c.json);
    ASSERT_TRUE(parsed.has_value()) << c.json << ": " << parsed.error().display();
    EXPECT_EQ(*parsed, c.expected) << c.json;
  }
}

TEST(BundleMetadata, RejectTable) {
  struct Case {
    std::string_view json;
    const char* error;  // a part of the reader's error text
  };
  const Case cases[] = {
      {"{}", "missing field `packaged_as`"},
      {R"({"packaged_as": "deb", "packaged_as": "zip"})", "duplicate field `packaged_as`"},
      {R"({"packaged_as": "other"})", "invalid type"},
      {R"({"packaged_as": "targz"})", "unknown variant `targz`"},
      {R"({"packaged_as": "AppImage"})", "unknown variant `AppImage`"},
      {R"({"packaged_as": {"other": 5}})", "invalid type: number"},
      {R"({"packaged_as": {"dmg": "x"}})", "invalid type: string, expected unit"},
      {R"({"packaged_as": {"dmg": null, "zip": null}})", "single key"},
      {R"({"packaged_as": 3})", "invalid type: number"},
      {"[]", "invalid length 0"},
      {R"(["zip", "deb"])", "invalid length 2"},
      {"\"zip\"", "invalid type: string"},
      {"{\"packaged_as\": ", "parse error"},
      {std::string_view("null\0{\"packaged_as\": \"deb\"}", 27),
       "trailing characters: a NUL byte at offset 4"},
      {std::string_view("{\"packaged_as\": \0", 17), "parse error"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_bundle_metadata(c.json);
    ASSERT_FALSE(parsed.has_value()) << c.json;
    EXPECT_EQ(parsed.error().kind(), Error::Kind::Json) << c.json;
    EXPECT_NE(parsed.error().display().find(c.error), std::string::npos)
        << c.json << " gave: " << parsed.error().display();
  }
  EXPECT_EQ(parse_file_type(R"({"other":"x"})").value(), FileType::other("x"));
}

TEST(BundleMetadata, TextThroughTheContext) {
  jov_log::testing::Capture capture("jov_util::manifest=debug");
  const std::string contents = "{\"packaged_as\": \"deb\"}\n\n  ";
  auto fs = Fs::fake({{"/m/metadata.json", contents},
                      {"/usr/share/orvane-yelm/bundle-metadata/metadata.json", "null"}});
  auto env = Env::fake({{"YELM_BUNDLE_METADATA_PATH", "/m/metadata.json"}});

  auto text = bundle_metadata_json(Context::with(fs, env, Platform::fake(Os::Linux)));
  ASSERT_TRUE(text.has_value()) << text.error().display();
  EXPECT_EQ(text->value(), contents);  // byte for byte
  auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, jov_log::Level::Debug);
  EXPECT_EQ(events[0].message, "Reading metadata at path: \"/m/metadata.json\"");

  // Without the override: the Linux resources folder.
  EXPECT_EQ(
      bundle_metadata_json(Context::with(fs, Env::fake(), Platform::fake(Os::Linux)))->value(),
      "null");
  // Not Linux: nothing is read, even with the override.
  EXPECT_FALSE(bundle_metadata_json(Context::with(fs, env, Platform::fake(Os::Mac)))->has_value());

  auto missing =
      bundle_metadata_json(Context::with(Fs::fake(), Env::fake(), Platform::fake(Os::Linux)));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), Error::Kind::IoError);
  EXPECT_EQ(missing.error().io_error()->kind(), jov_os_shim::IoErrorKind::NotFound);

  auto not_utf8 = bundle_metadata_json(
      Context::with(Fs::fake({{"/b", "\xff"}}), Env::fake({{"YELM_BUNDLE_METADATA_PATH", "/b"}}),
                    Platform::fake(Os::Linux)));
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error().io_error()->kind(), jov_os_shim::IoErrorKind::InvalidData);
}

TEST(TargetTriple, DisplayHonoursFormatting) {
  EXPECT_EQ(fmt::format("{}", TargetTriple(TargetTriple::Kind::X86_64UnknownLinuxGnu)),
            "x86_64-unknown-linux-gnu");
  EXPECT_EQ(fmt::format("[{:>24}]", TargetTriple(TargetTriple::Kind::UniversalAppleDarwin)),
            "[  universal-apple-darwin]");
  EXPECT_EQ(fmt::format("[{:*<12}]", TargetTriple::other("riscv64gc")), "[riscv64gc***]");
  EXPECT_EQ(manifest().target_triple.text(), "universal-apple-darwin");
  EXPECT_EQ(manifest().commit_hash, "unknown");
}

TEST(Manifest, CachedIsBuiltOnceWithItsFirstValues) {
  const Manifest& cached = manifest::CACHED;
  EXPECT_EQ(&cached, &manifest());
  EXPECT_EQ(&*manifest::CACHED, &cached);
  EXPECT_EQ(manifest::CACHED->build_time, "unknown");
  EXPECT_EQ(manifest::CACHED->commit_hash, "unknown");
  EXPECT_EQ(manifest::CACHED->target_triple.text(), "universal-apple-darwin");
  EXPECT_EQ(manifest::CACHED->variant, Variant(Variant::Kind::Full));
  EXPECT_EQ(manifest::CACHED->default_channel, Channel::Stable);
  EXPECT_EQ(manifest::CACHED->revision, 0);
}

}  // namespace
}  // namespace jov_util::manifest
