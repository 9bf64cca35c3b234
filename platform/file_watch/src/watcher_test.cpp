/*
 * Checks the watcher against a real temporary folder and the record decoder against a hand-built
 * buffer. In the live test the reader thread adds each result as text to a locked list, while the
 * test thread changes files, waits for the last line a step should cause, then takes the list and
 * compares it. Emptying the list between steps keeps the lines of one step out of the next.
 */
#include "platform_file_watch/watcher.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <base_error/result.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "test_support/temp_dir.hpp"

namespace platform_file_watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the callback saw, as debug forms; waits for a line with a deadline.
struct Seen {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> lines;

  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
    cv.notify_all();
  }
  // The predicate is checked before sleeping, so a line that arrived before the call is found too.
  // False means 30 seconds passed without it.
  bool wait_for(const std::string& line) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 30s,
                       [&] { return std::find(lines.begin(), lines.end(), line) != lines.end(); });
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
};

// The temporary stream closes at the end of the statement, and that close is what produces the
// Access event.
void write(const fs::path& p, std::string_view text) { std::ofstream(p) << text; }

TEST(FileWatcher, SaveMetadataRenameAndRemoveAreToldApart) {
  test_support::TempDir dir;
  // Declared before the watcher, so it is destroyed after the reader thread has been joined and
  // the callback never touches a dead object.
  Seen seen;
  auto watcher = Watcher::create([&](base_error::Result<Event, WatchError> e) {
    seen.add(e ? debug_string(*e) : "error " + e.error().text);
  });
  ASSERT_TRUE(watcher.has_value());
  ASSERT_TRUE((*watcher)->watch(dir.path()).has_value());
  const std::string file = (dir / "cookie").string();

  write(dir / "cookie", "a");
  // Access comes last, on close, so once it is seen the Create and Modify(Data) lines are already
  // in the list.
  ASSERT_TRUE(seen.wait_for("Access [" + file + "]"));
  EXPECT_EQ(seen.take(),
            (std::vector<std::string>{"Create [" + file + "]", "Modify(Data) [" + file + "]",
                                      "Access [" + file + "]"}));

  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(seen.wait_for("Modify(Metadata) [" + file + "]"));
  EXPECT_EQ(seen.take().size(), 1u);

  write(dir / "other", "b");
  ASSERT_TRUE(seen.wait_for("Access [" + (dir / "other").string() + "]"));
  (void)seen.take();
  // Moving onto an existing file gives the two rename halves, old name first, and no Remove for
  // the file replaced.
  fs::rename(dir / "other", dir / "cookie");
  ASSERT_TRUE(seen.wait_for("Modify(Name) [" + file + "]"));
  EXPECT_EQ(seen.take(),
            (std::vector<std::string>{"Modify(Name) [" + (dir / "other").string() + "]",
                                      "Modify(Name) [" + file + "]"}));

  fs::remove(dir / "cookie");
  ASSERT_TRUE(seen.wait_for("Remove [" + file + "]"));
}

TEST(FileWatcher, AMissingFolderFailsTheWatch) {
  test_support::TempDir dir;
  auto watcher = Watcher::create([](auto) {});
  ASSERT_TRUE(watcher.has_value());
  auto r = (*watcher)->watch(dir / "missing");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().os_error, ENOENT);
  // Logged through the error base, the failure reads as its own text.
  const base_error::StdError& as_base = r.error();
  EXPECT_EQ(base_error::error_chain(as_base), r.error().text);
  EXPECT_TRUE(r.error().text.ends_with("(os error 2)")) << r.error().text;
  write(dir / "file", "x");
  // The path now exists but is a plain file, so the error changes from ENOENT to ENOTDIR.
  r = (*watcher)->watch(dir / "file");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().os_error, ENOTDIR);
}

TEST(FileWatcher, QueueOverflowIsAnErrorAndUnknownWatchesAreSkipped) {
  // Lays out a record as the kernel does: the header, then the name padded with zeros to 16 bytes,
  // or no name at all. Names here must be shorter than 16 bytes.
  auto record = [](std::uint32_t mask, int wd, std::string_view name) {
    std::vector<unsigned char> out(sizeof(inotify_event) + (name.empty() ? 0 : 16), 0);
    inotify_event e{};
    e.wd = wd;
    e.mask = mask;
    e.len = name.empty() ? 0 : 16;
    std::memcpy(out.data(), &e, sizeof e);
    std::memcpy(out.data() + sizeof e, name.data(), name.size());
    return out;
  };
  std::vector<unsigned char> buffer;
  // The records take 32, 16, 32 and 32 bytes, so a wrong step past the nameless one would spoil
  // those after it.
  for (auto part : {record(IN_MODIFY, 1, "a"), record(IN_Q_OVERFLOW, -1, ""),
                    record(IN_CREATE, 9, "b"), record(IN_MOVED_TO, 1, "c")}) {
    buffer.insert(buffer.end(), part.begin(), part.end());
  }
  auto decoded = decode_records(buffer, {{1, "/w"}});
  // Four records give three results: descriptor 9 is not in the map, so its Create is skipped
  // while the overflow, also without a folder, is kept as an error.
  ASSERT_EQ(decoded.size(), 3u);
  EXPECT_EQ(debug_string(*decoded[0]), "Modify(Data) [/w/a]");
  ASSERT_FALSE(decoded[1].has_value());
  EXPECT_EQ(decoded[1].error().text, "event queue overflowed");
  EXPECT_EQ(debug_string(*decoded[2]), "Modify(Name) [/w/c]");
}

}  // namespace
}  // namespace platform_file_watch
