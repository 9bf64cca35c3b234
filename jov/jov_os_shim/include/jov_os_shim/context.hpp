// The OS context: the environment, file system, platform and process facts that the
// integrations, the installer and the request handlers use instead of calling the operating
// system directly, so that each can run unchanged against a fake system.
//
// A `Context` is a counted reference to one shared record; copying it is cheap and the record
// lives as long as its longest holder. The desktop always builds the real context
// (`Context::real`); tests build substitutes with `Context::with`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "jov_os_shim/env.hpp"
#include "jov_os_shim/fs.hpp"

namespace jov_os_shim {

namespace platform {

enum class Os { Mac, Linux, Windows };

// "Mac", "Linux" or "Windows".
std::string_view os_name(Os os);

// The operating system the program runs on (the real one: Linux), or a fake one that names
// an operating system so that its branches can be tested.
class Platform {
 public:
  static Platform real() { return Platform(Os::Linux, true); }
  static Platform fake(Os os) { return Platform(os, false); }
  Os os() const { return os_; }
  bool is_real() const { return real_; }

 private:
  Platform(Os os, bool real) : os_(os), real_(real) {}
  Os os_;
  bool real_;
};

}  // namespace platform

class Context;

namespace process_info {

namespace pid {
// A fake process: its id and optional parent.
struct Pid {
  int32_t pid = 0;
  std::shared_ptr<const Pid> parent;
};
}  // namespace pid

// Carried so that the context is complete; nothing in the product reads it yet.
class ProcessInfo {
 public:
  static ProcessInfo fake(pid::Pid process) {
    return ProcessInfo(std::make_shared<const pid::Pid>(std::move(process)));
  }
  bool is_real() const { return fake_ == nullptr; }
  const pid::Pid* fake_process() const { return fake_.get(); }
  // The context that owns the real variant, while it lives.
  std::optional<Context> context() const;

 private:
  friend class jov_os_shim::Context;
  struct Record;
  explicit ProcessInfo(std::shared_ptr<const pid::Pid> fake) : fake_(std::move(fake)) {}
  explicit ProcessInfo(std::weak_ptr<const Record> owner) : owner_(std::move(owner)) {}
  std::shared_ptr<const pid::Pid> fake_;
  std::weak_ptr<const Record> owner_;
};

}  // namespace process_info

class Context {
 public:
  // The real machine: real file system, environment, platform and process.
  static Context real();  // callers know it as `Context::new` (`new` is a C++ keyword)
  // A substitute system; the process information is a fake process with id 0.
  static Context with(fs::Fs fs, env::Env env, platform::Platform platform,
                      std::optional<process_info::ProcessInfo> process_info = std::nullopt);

  const fs::Fs& fs() const;
  const env::Env& env() const;
  const platform::Platform& platform() const;
  const process_info::ProcessInfo& process_info() const;

 private:
  friend class process_info::ProcessInfo;
  using Record = process_info::ProcessInfo::Record;
  explicit Context(std::shared_ptr<const Record> record) : record_(std::move(record)) {}
  std::shared_ptr<const Record> record_;
};

}  // namespace jov_os_shim
