#include "tazu_runtime/fs_util.hpp"

#include "log.hpp"

namespace tazu_runtime::fs_util {

namespace {
constexpr const char* kTarget = "tazu_runtime::fs_util";
using tazu_vorlin_types::tracing::Level;

std::optional<std::string> loaded(std::string value, const char* src) {
  detail::log(Level::Debug, kTarget, "loaded home directory", {{"src", src}});
  return value;
}
}  // namespace

std::optional<std::string> home_dir(const tazu_types::os_shim_internal::Env& env, bool is_windows) {
  if (auto home = env.get("HOME")) return loaded(std::move(*home), "HOME");
  if (!is_windows) return std::nullopt;
  if (auto profile = env.get("USERPROFILE")) return loaded(std::move(*profile), "USERPROFILE");
  auto drive = env.get("HOMEDRIVE");
  auto path = env.get("HOMEPATH");
  if (drive && path) return loaded(*drive + *path, "HOMEDRIVE/HOMEPATH");
  return std::nullopt;
}

}  // namespace tazu_runtime::fs_util
