// Changes in watched folders (not their subfolders), reported with their kind and the
// paths concerned, from the moment of the watch on.
//
//   auto watcher = platform_file_watch::Watcher::create([](auto event_or_error) { ... });
//   if (auto r = (*watcher)->watch("/home/me/.durnhold"); !r) { /* a missing folder fails */ }
//
// One reader thread per watcher calls the callback, one call at a time, with an event or an
// error; it stops (and is joined) when the watcher is destroyed, so the callback must not
// destroy its own watcher. Events are reported as they arrive, without merging or delay.
//
// Kinds, from inotify: a file made in the folder is Create; written, Modify(Data); its
// mode, owner or times changed, Modify(Metadata); renamed out of or into the folder (both
// halves, and a file moved onto another), Modify(Name); deleted, Remove; closed after
// writing, Access. A watched folder that is deleted or moved reports Remove or
// Modify(Name) for itself. The kernel's queue overflowing is an error ("event queue
// overflowed"): events were lost.
#pragma once

#include <base_error/result.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base_error/error.hpp"
#include "base_error/result.hpp"

namespace platform_file_watch {

enum class EventKind { Any, Access, Create, Modify, Remove, Other };
enum class ModifyKind { Any, Data, Metadata, Name, Other };

struct Event {
  EventKind kind = EventKind::Any;
  // Meaningful for Modify only.
  ModifyKind modify = ModifyKind::Any;
  std::vector<std::filesystem::path> paths;
  bool operator==(const Event&) const = default;
};

// "Modify(Data) [/tmp/a/settings.json]"
std::string debug_string(const Event& event);

struct WatchError : base_error::StdError {
  WatchError(std::string text, int os_error) : text(std::move(text)), os_error(os_error) {}

  std::string text;
  // The operating system's error number, 0 when there is none.
  int os_error = 0;
  std::string display() const override { return text; }
};

using Callback = std::function<void(base_error::Result<Event, WatchError>)>;

class Watcher {
 public:
  // Opens the kernel's watch queue and starts the reader thread.
  static base_error::Result<std::unique_ptr<Watcher>, WatchError> create(Callback callback);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Watches one folder, not its subfolders. Fails for a path that is missing or no folder.
  base_error::Result<void, WatchError> watch(const std::filesystem::path& folder);

  struct Impl;

 private:
  explicit Watcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Turns a buffer of raw inotify records into events and errors, with `folders` naming the
// folder of each watch descriptor. Exposed for tests of the mapping.
std::vector<base_error::Result<Event, WatchError>> decode_records(
    std::span<const unsigned char> records,
    const std::unordered_map<int, std::filesystem::path>& folders);

}  // namespace platform_file_watch
