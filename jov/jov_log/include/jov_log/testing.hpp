// Recording log events in tests.
//
//   jov_log::testing::Capture capture;          // every event, any level, any thread
//   run_the_code();
//   EXPECT_TRUE(capture.contains(jov_log::Level::Error, "Failed to migrate"));
//   auto events = capture.events();            // level, target, message, fields
//
// A capture records from the moment it is made until it is destroyed, independent of the
// installed filter and of whether logging was started at all. Several captures may be active
// at once; each sees every event its own filter admits.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jov_log/filter.hpp"
#include "jov_log/log.hpp"

namespace jov_log::testing {

class Capture {
 public:
  // Records every event.
  Capture();
  // Records the events that these directives admit, e.g. "jov_util=debug".
  explicit Capture(std::string_view directives);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Event> events() const;
  // The recorded events, leaving the capture empty.
  std::vector<Event> take();
  void clear();

  // Events whose message contains `text` (at `level`, when given).
  std::vector<Event> find(std::string_view text, std::optional<Level> level = std::nullopt) const;
  bool contains(Level level, std::string_view text) const { return !find(text, level).empty(); }
  bool contains(std::string_view text) const { return !find(text).empty(); }

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace jov_log::testing
