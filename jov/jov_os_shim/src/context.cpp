/*
 * Bundles a file system, an environment, a platform and process information into one shared
 * record, and hands out Context handles that own it. The real process information holds a weak
 * pointer back to its record, so a Context can be recovered from it while an owner is alive. The
 * accessors return references into the record, valid only as long as something still owns it.
 */
#include "jov_os_shim/context.hpp"

namespace jov_os_shim {

namespace process_info {
struct ProcessInfo::Record {
  fs::Fs fs;
  env::Env env;
  platform::Platform platform;
  ProcessInfo process_info;
};

std::optional<Context> ProcessInfo::context() const {
  // Once the last owner is gone, lock() gives null and the caller gets nullopt.
  if (auto record = owner_.lock()) return Context(std::move(record));
  return std::nullopt;
}
}  // namespace process_info

std::string_view platform::os_name(Os os) {
  switch (os) {
    case Os::Mac:
      return "Mac";
    case Os::Linux:
      return "Linux";
    case Os::Windows:
      return "Windows";
  }
  return "Linux";
}

Context Context::real() {
  // The real process information refers back to the record that holds it, so the record is
  // made in one step together with that weak self-reference.
  auto record =
      std::make_shared<Record>(Record{fs::Fs::real(), env::Env::real(), platform::Platform::real(),
                                      process_info::ProcessInfo::fake({})});
  // A weak pointer needs the finished shared_ptr, so the fake only held the place until now. A
  // strong one would form a cycle and keep the record alive forever.
  record->process_info = process_info::ProcessInfo(std::weak_ptr<const Record>(record));
  return Context(std::move(record));
}

Context Context::with(fs::Fs fs, env::Env env, platform::Platform platform,
                      std::optional<process_info::ProcessInfo> process_info) {
  auto info = process_info ? std::move(*process_info) : process_info::ProcessInfo::fake({});
  return Context(std::make_shared<const Record>(
      Record{std::move(fs), std::move(env), platform, std::move(info)}));
}

const fs::Fs& Context::fs() const { return record_->fs; }
const env::Env& Context::env() const { return record_->env; }
const platform::Platform& Context::platform() const { return record_->platform; }
const process_info::ProcessInfo& Context::process_info() const { return record_->process_info; }

}  // namespace jov_os_shim
