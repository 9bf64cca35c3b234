// Replays the fuzz target's committed corpus in the normal build.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Provided by the fuzz target linked in; a broken check there traps and ends the whole run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(FuzzCorpus, EverySeedRunsCleanly) {
  const char* dir = std::getenv("JOV_PROTO_FUZZ_CORPUS");
  // Stops here, as the iterator below cannot take a null path.
  ASSERT_NE(dir, nullptr);
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    ++count;
  }
  // An empty directory would otherwise pass without running anything.
  EXPECT_GE(count, 10);
}
