// Replays a fuzz target's committed corpus (the folder named by JOV_FUZZ_CORPUS) as a unit
// test, so that every build runs each seed through the target's checks.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(JOV_FUZZ_SUITE, EverySeedRunsCleanly) {
  const char* dir = std::getenv("JOV_FUZZ_CORPUS");
  ASSERT_NE(dir, nullptr);
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    ++seeds;
  }
  // A misplaced corpus folder would otherwise pass without running anything.
  EXPECT_GE(seeds, JOV_FUZZ_MIN_SEEDS);
}
