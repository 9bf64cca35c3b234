/*
 * Checks how an update is picked from a release index while a version is rolled out in stages. A
 * machine hashes to a threshold for its running version, the rollout window yields a threshold
 * that grows with time, and a version is accepted once the second reaches the first. The helpers
 * build an index whose packages fit one test system and run find_next_version_with on it with a
 * given machine id and time. Captured log messages show which rule decided. The last test covers
 * where the release URL comes from.
 */
#include <gtest/gtest.h>

#include <base_error/result.hpp>
#include <string>
#include <vector>

#include "jov_install/index.hpp"
#include "jov_install/release.hpp"
#include "jov_install/siphash.hpp"
#include "jov_log/testing.hpp"

namespace jov_install::index {
namespace {

// Values an independent implementation gives (CPython's bytes hash is SipHash-1-3 with both
// keys 0 when PYTHONHASHSEED=0).
TEST(Rollout, SipHash13AgreesWithAnIndependentImplementation) {
  EXPECT_EQ(siphash::siphash13(0, 0, "a"), 4644417185603328019u);
  EXPECT_EQ(siphash::siphash13(0, 0, "01234567"), 15725952933250624710u);
  EXPECT_EQ(siphash::siphash13(0, 0, "0123456789abcdef0"), 17814194274854507048u);
  // The literal is split because a hex escape takes in the hex digits that follow it, so "\xff1"
  // would be read as one escape. The input is the machine id and the version, each ended by the
  // byte 0xff.
  EXPECT_EQ(siphash::siphash13(0, 0,
                               std::string("abc\xff"
                                           "1.12.7\xff")),
            10884106539392817935u);
}

// The threshold is the hash modulo 255, so it lies between 0 and 254. For "abc" and "1.12.7" the
// hash checked above, 10884106539392817935, leaves 20.
TEST(Rollout, SystemThresholdsOfKnownMachines) {
  EXPECT_EQ(system_threshold("abc", "1.12.7"), 20);
  // The running version is part of the hash: the same machine moves in the queue.
  EXPECT_EQ(system_threshold("a", ""),
            static_cast<uint8_t>(siphash::siphash13(0, 0, "a\xff\xff") % 255));
  EXPECT_NE(system_threshold("abc", "1.12.7"), system_threshold("abc", "1.12.8"));
}

// The expected values fit the elapsed share of the window times 256, rounded to the nearest whole
// number and capped at 255. At 1077 that is 0.077 * 256 = 19.7, so 20; at 1999 it is 255.7, which
// would round to 256 and stays at 255.
TEST(Rollout, RemoteThresholdAcrossAWindow) {
  const Rollout window{1000, 2000};
  const std::vector<std::pair<uint64_t, int>> cases = {{1000, 0},   {1001, 0},   {1002, 1},
                                                       {1076, 19},  {1077, 20},  {1500, 128},
                                                       {1998, 255}, {1999, 255}, {2000, 255}};
  for (const auto& [now, expected] : cases)
    EXPECT_EQ(remote_threshold(window, now), expected) << "now " << now;
  // A window of zero length has no share to divide by; the threshold at its start is 0.
  EXPECT_EQ(remote_threshold(Rollout{5, 5}, 5), 0);
}

// An index with the given versions, every one offering a package for the test system.
struct Offer {
  std::string version;
  std::optional<Rollout> rollout;
};

// The system the cases run on unless they pass their own facts. The running version matters: with
// it, machine "abc" has threshold 20, and the window cases are built on that number.
const SystemFacts kFacts{TargetTriple::Kind::X86_64UnknownLinuxGnu, Variant::Kind::Full,
                         FileType(FileType::Kind::AppImage), "1.12.7"};

Package package_for(const std::string& name) {
  Package p;
  p.target_triple = kFacts.target_triple;
  p.variant = kFacts.variant;
  p.file_type = FileType(FileType::Kind::AppImage);
  p.download = "/" + name;
  p.sha256 = "00";
  p.size = 7;
  return p;
}

// Each version text must be valid semver, because the parse result is dereferenced directly. The
// one support entry matches kFacts, so a case that wants a refusal has to change it.
Index index_of(const std::vector<Offer>& offers) {
  Index index;
  Support s;
  s.target_triple = kFacts.target_triple;
  s.file_type = FileType(FileType::Kind::AppImage);
  index.supported.push_back(s);
  for (const Offer& o : offers) {
    RemoteVersion v{*semver::parse(o.version), o.rollout, {package_for(o.version + ".AppImage")}};
    index.versions.push_back(std::move(v));
  }
  return index;
}

// Kept as a Result because find_next_version_with is given one, which lets a case pass a failed
// parse instead. The port, path and query show which parts a download URL keeps.
const base_error::Result<Url, HttpError> kBase =
    Url::parse("https://releases.test:8443/base/path?q=1");

// An error fails the test here and also returns nullopt, so in a passing case nullopt means that
// no update was offered.
std::optional<std::string> choose(const Index& index, std::string machine, uint64_t now,
                                  bool ignore = false, const SystemFacts& facts = kFacts) {
  auto r = find_next_version_with(index, facts, ignore, machine, now, kBase);
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  if (!r || !*r) return std::nullopt;
  return (*r)->version.to_string();
}

TEST(Rollout, MachineWithThreshold20TakesTheVersionFrom1077On) {
  const Index index = index_of({{"1.13.0", Rollout{1000, 2000}}});
  jov_log::testing::Capture capture;
  // At 1076 the window gives 19, one short of the machine's 20. At 1077 both are 20, and equal is
  // enough.
  EXPECT_EQ(choose(index, "abc", 1076), std::nullopt);
  EXPECT_TRUE(capture.contains(
      jov_log::Level::Info,
      "rejected update candidate 1.13.0 because remote_threshold 19 is below system_threshold 20"));
  EXPECT_EQ(choose(index, "abc", 1077), "1.13.0");
  EXPECT_TRUE(capture.contains(
      jov_log::Level::Info,
      "accepted update candidate 1.13.0 with remote_threshold 20 and system_threshold 20"));
  EXPECT_EQ(choose(index, "abc", 2000), "1.13.0");
  EXPECT_EQ(choose(index, "abc", 2001), "1.13.0");
  EXPECT_TRUE(capture.contains(jov_log::Level::Trace,
                               "accepted update candidate 1.13.0 because rollout is over"));
  // At 1000 the window gives 0, so it is the ignore flag that lets the version through.
  EXPECT_EQ(choose(index, "abc", 1000, /*ignore=*/true), "1.13.0");
  EXPECT_TRUE(capture.contains(jov_log::Level::Trace,
                               "accepted update candidate 1.13.0 because rollout is ignored"));
}

TEST(Rollout, VersionsThatStartInTheFutureAreNeverCandidates) {
  const Index index = index_of({{"1.14.0", Rollout{5000, 6000}}, {"1.13.0", std::nullopt}});
  // 1.14.0 drops out before the highest version is picked, so 1.13.0 is offered. Ignoring the
  // rollout does not lift the start time.
  EXPECT_EQ(choose(index, "abc", 4999), "1.13.0");
  EXPECT_EQ(choose(index, "abc", 4999, /*ignore=*/true), "1.13.0");
  EXPECT_EQ(choose(index, "abc", 6001), "1.14.0");
}

TEST(Rollout, OnlyTheHighestCandidateIsWeighed) {
  // Rejected by its window while a lower version has none: no update at all.
  const Index index = index_of({{"1.13.0", std::nullopt}, {"1.14.0", Rollout{1000, 2000}}});
  // At 1001 the window gives 0, below the machine's 20, and the search does not go on to 1.13.0.
  EXPECT_EQ(choose(index, "abc", 1001), std::nullopt);
}

TEST(Rollout, PreReleasesAndTheRunningVersion) {
  // 1.12.8-beta.1 ranks above the running 1.12.7, while 1.12.7-beta.1 ranks below it.
  EXPECT_EQ(choose(index_of({{"1.12.8-beta.1", std::nullopt}}), "abc", 10), "1.12.8-beta.1");
  EXPECT_EQ(choose(index_of({{"1.12.7-beta.1", std::nullopt}}), "abc", 10), std::nullopt);
  jov_log::testing::Capture capture;
  EXPECT_EQ(choose(index_of({{"1.12.7", Rollout{0, 5}}}), "abc", 10), std::nullopt);
  // The rollout is decided before the version is compared.
  EXPECT_TRUE(capture.contains("accepted update candidate 1.12.7 because rollout is over"));

  // A running version that is not semver cannot be compared, so the failure is logged and even
  // 1.0.0 is offered.
  SystemFacts odd = kFacts;
  odd.current_version = "nightly";
  EXPECT_EQ(choose(index_of({{"1.0.0", std::nullopt}}), "abc", 10, false, odd), "1.0.0");
  EXPECT_TRUE(
      capture.contains(jov_log::Level::Error, "failed parsing current version semver: Error("));
}

TEST(Rollout, RefusalsAndErrors) {
  jov_log::testing::Capture capture;
  Index empty_support = index_of({{"1.13.0", std::nullopt}});
  empty_support.supported.clear();
  auto r = find_next_version_with(empty_support, kFacts, false, "abc", 10, kBase);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "your system is not supported on this channel");
  EXPECT_TRUE(capture.contains(
      jov_log::Level::Error, "No support found for: x86_64-unknown-linux-gnu full Some(AppImage)"));

  SystemFacts unknown_type = kFacts;
  unknown_type.file_type.reset();
  // A support entry without a triple does not stand for every system: it matches none here.
  Index no_triple = index_of({});
  no_triple.supported[0].target_triple.reset();
  r = find_next_version_with(no_triple, unknown_type, false, "abc", 10, kBase);
  ASSERT_FALSE(r);
  EXPECT_TRUE(capture.contains("No support found for: x86_64-unknown-linux-gnu full None"));

  // The machine id is required even though this index has no versions to weigh.
  r = find_next_version_with(index_of({}), kFacts, false, std::nullopt, 10, kBase);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "failed to get system id");

  // A missing time is an error even for a version without a rollout window.
  r = find_next_version_with(index_of({{"1.13.0", std::nullopt}}), kFacts, false, "abc",
                             std::nullopt, kBase);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "second time provided was later than self");

  r = find_next_version_with(index_of({{"1.13.0", std::nullopt}}), kFacts, false, "abc", 10,
                             Url::parse("not a url"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Http);
  EXPECT_EQ(r.error().display(), "invalid release URL");
}

TEST(Rollout, FileTypesDecideOnlyWhenKnown) {
  Index index = index_of({{"1.13.0", std::nullopt}});
  // The package no longer states its type. A system that knows its own type skips it; one that
  // does not know accepts it.
  index.versions[0].packages[0].file_type.reset();
  EXPECT_EQ(choose(index, "abc", 10), std::nullopt);
  SystemFacts unknown = kFacts;
  unknown.file_type.reset();
  EXPECT_EQ(choose(index, "abc", 10, false, unknown), "1.13.0");
}

TEST(Rollout, TheChosenPackage) {
  Index index = index_of({{"1.13.0", std::nullopt}});
  Package other = package_for("other");
  other.variant = Variant::Kind::Minimal;
  // The Minimal package goes first, so taking the first entry would give the wrong one. The
  // fitting package is then at the back.
  index.versions[0].packages.insert(index.versions[0].packages.begin(), other);
  index.versions[0].packages.back().cli_path = "usr/bin/yelm";
  auto r = find_next_version_with(index, kFacts, false, "abc", 10, kBase);
  ASSERT_TRUE(r && *r);
  const UpdatePackage& p = **r;
  // The package's path replaces the whole base path, while the port and the query stay.
  EXPECT_EQ(p.download_url.text(), "https://releases.test:8443/1.13.0.AppImage?q=1");
  EXPECT_EQ(p.sha256, "00");
  EXPECT_EQ(p.size, 7u);
  EXPECT_EQ(p.cli_path, "usr/bin/yelm");
  EXPECT_EQ(p.debug(),
            "UpdatePackage { version: 1.13.0, download_url: "
            "\"https://releases.test:8443/1.13.0.AppImage?q=1\", "
            "sha256: \"00\", size: 7, cli_path: Some(\"usr/bin/yelm\") }");
}

TEST(Rollout, ReleaseUrlRules) {
  // The first argument wins over the second, and the default applies when neither is given.
  EXPECT_EQ(release_url_from("http://a.test/x", "http://b.test/")->text(), "http://a.test/x");
  EXPECT_EQ(release_url_from(std::nullopt, "http://b.test/")->text(), "http://b.test/");
  EXPECT_EQ(release_url_from(std::nullopt, std::nullopt)->text(), std::string(kDefaultReleaseUrl));
  for (const char* bad : {"", "not a url", "/just/a/path", "http://"}) {
    auto u = release_url_from(std::string(bad), std::nullopt);
    ASSERT_FALSE(u) << bad;
    EXPECT_EQ(u.error().display(), "invalid release URL");
  }
  auto base = release_url_from("https://r.test:9/some/path?x=1#f", std::nullopt);
  EXPECT_EQ(base->with_path("/index.json")->text(), "https://r.test:9/index.json?x=1#f");
}

}  // namespace
}  // namespace jov_install::index
