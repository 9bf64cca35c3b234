/*
 * Turns the kernel's inotify records for watched folders into events and hands them to a callback
 * on a reader thread. Creating a watcher opens the inotify queue and an eventfd, then starts the
 * thread, which sleeps in poll on both. When the queue is readable, its records are decoded
 * against a map from watch descriptor to folder and passed on; a write to the eventfd ends the
 * thread. The reader and the callers adding watches share that map under one mutex.
 */
#include "platform_file_watch/watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <base_error/result.hpp>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace platform_file_watch {

namespace {

// IN_ONLYDIR is no event but a condition on adding the watch: a path that is not a folder is
// refused with ENOTDIR.
constexpr std::uint32_t kMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR;

// With "watching /x" and code 2 the text is "watching /x: No such file or directory (os error 2)".
WatchError os_error(std::string what, int code) {
  return WatchError{what + ": " + std::strerror(code) + " (os error " + std::to_string(code) + ")",
                    code};
}

std::string_view kind_name(EventKind k) {
  switch (k) {
    case EventKind::Any:
      return "Any";
    case EventKind::Access:
      return "Access";
    case EventKind::Create:
      return "Create";
    case EventKind::Modify:
      return "Modify";
    case EventKind::Remove:
      return "Remove";
    case EventKind::Other:
      return "Other";
  }
  return "Other";
}

std::string_view modify_name(ModifyKind k) {
  switch (k) {
    case ModifyKind::Any:
      return "Any";
    case ModifyKind::Data:
      return "Data";
    case ModifyKind::Metadata:
      return "Metadata";
    case ModifyKind::Name:
      return "Name";
    case ModifyKind::Other:
      return "Other";
  }
  return "Other";
}

// The events of one record, in the order the kernel's bits mean them.
void decode_one(const inotify_event& record,
                const std::unordered_map<int, std::filesystem::path>& folders,
                std::vector<base_error::Result<Event, WatchError>>& out) {
  // An overflow record carries descriptor -1, which names no folder, so it must be caught before
  // the lookup or the loss would go unreported.
  if (record.mask & IN_Q_OVERFLOW) {
    out.push_back(std::unexpected(WatchError{"event queue overflowed", 0}));
    return;
  }
  auto folder = folders.find(record.wd);
  if (folder == folders.end()) return;  // a watch already gone
  std::filesystem::path path = folder->second;
  // A record about the watched folder itself has no name, and the path then stays the folder's
  // own.
  if (record.len > 0 && record.name[0] != '\0') path /= std::string(record.name);
  auto add = [&](EventKind kind, ModifyKind modify = ModifyKind::Any) {
    out.push_back(Event{kind, modify, {path}});
  };
  // The bits are tested independently: a record with several gives several events in this order,
  // and one with none of them, such as IN_IGNORED, gives nothing.
  if (record.mask & IN_CREATE) add(EventKind::Create);
  if (record.mask & IN_MODIFY) add(EventKind::Modify, ModifyKind::Data);
  if (record.mask & IN_ATTRIB) add(EventKind::Modify, ModifyKind::Metadata);
  if (record.mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF))
    add(EventKind::Modify, ModifyKind::Name);
  if (record.mask & (IN_DELETE | IN_DELETE_SELF)) add(EventKind::Remove);
  if (record.mask & IN_CLOSE_WRITE) add(EventKind::Access);
}

}  // namespace

std::string debug_string(const Event& event) {
  std::string out(kind_name(event.kind));
  if (event.kind == EventKind::Modify) out += "(" + std::string(modify_name(event.modify)) + ")";
  out += " [";
  for (std::size_t i = 0; i < event.paths.size(); ++i) {
    if (i) out += ", ";
    out += event.paths[i].string();
  }
  return out + "]";
}

std::vector<base_error::Result<Event, WatchError>> decode_records(
    std::span<const unsigned char> records,
    const std::unordered_map<int, std::filesystem::path>& folders) {
  std::vector<base_error::Result<Event, WatchError>> out;
  std::size_t offset = 0;
  while (offset + sizeof(inotify_event) <= records.size()) {
    inotify_event head;
    std::memcpy(&head, records.data() + offset, sizeof head);
    // The kernel's len counts the name with its zero padding. A 16-byte header with len 16 makes
    // 32, so the next record starts 32 bytes on.
    std::size_t size = sizeof(inotify_event) + head.len;
    if (offset + size > records.size()) break;
    // The name follows the fixed part; copy the record whole so the name can be read.
    std::vector<unsigned char> whole(records.begin() + static_cast<std::ptrdiff_t>(offset),
                                     records.begin() + static_cast<std::ptrdiff_t>(offset + size));
    // The extra zero ends the name even when it fills all of len without a terminator.
    whole.push_back(0);
    decode_one(*reinterpret_cast<const inotify_event*>(whole.data()), folders, out);
    offset += size;
  }
  return out;
}

struct Watcher::Impl {
  int inotify_fd = -1;
  int stop_fd = -1;
  Callback callback;
  std::mutex mutex;  // guards folders
  std::unordered_map<int, std::filesystem::path> folders;
  std::thread reader;

  void run() {
    alignas(inotify_event) unsigned char buffer[64 * 1024];
    for (;;) {
      pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        callback(std::unexpected(os_error("waiting for file events", errno)));
        return;
      }
      // The stop descriptor is looked at first, so events still queued when the watcher is
      // destroyed are not delivered.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      ssize_t n = ::read(inotify_fd, buffer, sizeof buffer);
      if (n < 0) {
        // The queue is non-blocking, so a read that finds nothing returns EAGAIN and goes back to
        // poll, where a stop can still wake the thread.
        if (errno == EINTR || errno == EAGAIN) continue;
        callback(std::unexpected(os_error("reading file events", errno)));
        return;
      }
      std::vector<base_error::Result<Event, WatchError>> events;
      {
        // The lock ends before the callbacks run. Held any longer, a callback that calls watch()
        // on this watcher would deadlock on the same mutex.
        std::lock_guard lock(mutex);
        events = decode_records(std::span<const unsigned char>(buffer, static_cast<std::size_t>(n)),
                                folders);
      }
      for (auto& e : events) callback(std::move(e));
    }
  }

  ~Impl() {
    // No thread exists when create() failed early. Otherwise the write wakes poll, and the join
    // comes before the closes because the thread still uses both descriptors.
    if (reader.joinable()) {
      std::uint64_t one = 1;
      (void)!::write(stop_fd, &one, sizeof one);
      reader.join();
    }
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (stop_fd >= 0) ::close(stop_fd);
  }
};

Watcher::Watcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Watcher::~Watcher() = default;

base_error::Result<std::unique_ptr<Watcher>, WatchError> Watcher::create(Callback callback) {
  auto impl = std::make_unique<Impl>();
  impl->callback = std::move(callback);
  impl->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl->inotify_fd < 0) return std::unexpected(os_error("starting the file watcher", errno));
  impl->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->stop_fd < 0) return std::unexpected(os_error("starting the file watcher", errno));
  // The Impl stays at the same heap address when its unique_ptr moves into the Watcher, so the
  // thread's pointer remains valid.
  Impl* raw = impl.get();
  impl->reader = std::thread([raw] { raw->run(); });
  return std::unique_ptr<Watcher>(new Watcher(std::move(impl)));
}

base_error::Result<void, WatchError> Watcher::watch(const std::filesystem::path& folder) {
  // Taken before the watch is added: an event may arrive at once, and the reader must not look up
  // the descriptor before its folder is stored.
  std::lock_guard lock(impl_->mutex);
  int wd = ::inotify_add_watch(impl_->inotify_fd, folder.c_str(), kMask);
  if (wd < 0) return std::unexpected(os_error("watching " + folder.string(), errno));
  // Watching the same folder again returns the same descriptor, so the newer spelling of the path
  // replaces the older one.
  impl_->folders[wd] = folder;
  return {};
}

}  // namespace platform_file_watch
