#include "jov_integrations/input_method.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <base_error/result.hpp>
#include <cerrno>
#include <thread>

#include "jov_integrations/applications.hpp"
#include "jov_integrations/main_queue.hpp"
#include "jov_log/log.hpp"
#include "jov_os_shim/utf8.hpp"
#include "jov_util/directories.hpp"
#include "jov_util/system_info.hpp"
#include "platform_process/process.hpp"
#include "text.hpp"

namespace jov_integrations::input_method {

namespace fs = std::filesystem;
using jov_os_shim::IoError;
using Kind = InputMethodError::Kind;

namespace {

constexpr std::string_view kInputMethodTarget = "jov_integrations::input_method";
constexpr std::string_view kBundleName = "LanternScribeInputMethod.app";
constexpr std::string_view kCliName = "yelm";

Error im(InputMethodError e) { return Error::input_method(std::move(e)); }

base_error::Result<fs::path, IoError> read_link(const fs::path& p) {
  std::error_code ec;
  fs::path target = fs::read_symlink(p, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return target;
}

base_error::Result<void, IoError> remove_link(const fs::path& p) {
  if (::unlink(p.c_str()) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

base_error::Result<void, IoError> make_link(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  fs::create_directory_symlink(target, link, ec);
  if (ec) return std::unexpected(IoError::from_error_code(ec));
  return {};
}

}  // namespace

InputMethod InputMethod::default_() {
  const fs::path app = jov_util::app_bundle_path();
  Options options;
  options.bundle_path = app / "Contents/Helpers" / kBundleName;
  options.cli_path = app / "Contents" / "MacOS" / kCliName;
  return InputMethod(std::move(options));
}

fs::path InputMethod::input_method_directory() {
  auto home = jov_util::directories::home_dir();
  return home.value_or(fs::path()) / "Library" / "Input Methods";
}

base_error::Result<fs::path, InputMethodError> InputMethod::target_bundle_path() const {
  auto parts = detail::components(o_.bundle_path);
  if (parts.empty())
    return std::unexpected(
        InputMethodError::invalid_bundle("Input method bundle name cannot be determined"));
  return input_method_directory() / parts.back();
}

base_error::Result<std::string, InputMethodError> InputMethod::bundle_id() const {
  auto info = applications::read_bundle(o_.bundle_path);
  if (!info) return std::unexpected(InputMethodError::invalid_bundle(info.error().display()));
  return info->identifier;
}

base_error::Result<TISInputSource, InputMethodError> InputMethod::input_source() const {
  auto id = bundle_id();
  if (!id) return std::unexpected(std::move(id.error()));
  return input_source_for_bundle_id(*id);
}

void InputMethod::launch() const {
  JOV_LOG_DEBUG(kInputMethodTarget, "Launching input method...");
  if (jov_os_shim::utf8::is_valid(o_.bundle_path.native()))
    applications::launch_application(o_.bundle_path);
}

base_error::Result<void, InputMethodError> InputMethod::terminate() const {
  JOV_LOG_DEBUG(kInputMethodTarget, "Terminating input method...");
  auto id = bundle_id();
  if (!id) return std::unexpected(std::move(id.error()));
  for (const auto& app : applications::running_applications_matching(*id))
    ::kill(app.process_identifier, SIGTERM);
  return {};
}

std::string InputMethod::bundle_id_or_unknown() const {
  return bundle_id().value_or("unknown-bundle-id");
}

std::string InputMethod::input_method_is_enabled_key() const {
  return fmt::format("input-method={}.enabled", bundle_id_or_unknown());
}

std::string InputMethod::terminal_instance_requires_restart_key(
    const jov_util::terminal::Terminal& terminal, int32_t pid) const {
  return fmt::format("input-method={}.{}.process[{}]-requires-restart", bundle_id_or_unknown(),
                     terminal.internal_id(), pid);
}

bool InputMethod::enabled_for_terminal_instance(const jov_util::terminal::Terminal& terminal,
                                                int32_t pid) const {
  const std::string key = terminal_instance_requires_restart_key(terminal, pid);
  if (o_.state.get_bool_or(key, false)) return false;
  (void)o_.state.remove_value(key);
  return true;
}

Result<std::optional<InputMethodError>> InputMethod::finish_once() const {
  platform_process::Command command;
  command.program = o_.cli_path.string();
  command.args = {"_", "attempt-to-finish-input-method-installation", o_.bundle_path.string()};
  auto out = platform_process::output(command);
  if (!out) {
    IoError e = out.error().io_error();
    const std::string context = fmt::format("Could not run {} cli: {}", kCliName, e.display());
    return std::unexpected(Error::context(Error::io(std::move(e)), context));
  }
  if (out->success()) return std::optional<InputMethodError>();
  const std::string text = jov_os_shim::utf8::from_utf8_lossy(out->stdout_data);
  auto read = read_input_method_error(text);
  if (read) {
    JOV_LOG_DEBUG(kInputMethodTarget, read->display());
    return read;
  }
  JOV_LOG_DEBUG(kInputMethodTarget, "Could not parse output as known error: " + text);
  return std::optional<InputMethodError>(InputMethodError::of(Kind::UnknownError));
}

Result<void> InputMethod::install() const {
  auto link = target_bundle_path();
  if (!link) return std::unexpected(im(std::move(link.error())));
  (void)remove_link(*link);
  if (link->has_parent_path()) {
    std::error_code ec;
    fs::create_directories(link->parent_path(), ec);
    auto made =
        ec ? base_error::Result<void, IoError>(std::unexpected(IoError::from_error_code(ec)))
           : base_error::Result<void, IoError>();
    auto ok = error::with_context(std::move(made), [&](const IoError&) {
      return "Could not create directory " + error::path_text(link->parent_path());
    });
    if (!ok) return ok;
  }
  if (auto ok = error::with_context(
          make_link(o_.bundle_path, *link),
          [&](const IoError&) { return "Could not create symlink " + error::path_text(*link); });
      !ok) {
    return ok;
  }

  JOV_LOG_DEBUG(kInputMethodTarget, "Registering input source...");
  if (!link->is_absolute())
    return std::unexpected(im(InputMethodError::of(Kind::InvalidDestination)));
  if (OSStatus status = register_input_source(*link); status != 0) {
    return std::unexpected(im(InputMethodError::os_status(status)));
  }
  JOV_LOG_DEBUG(kInputMethodTarget, "Launch Input Method...");
  if (jov_os_shim::utf8::is_valid(link->native())) applications::launch_application(*link);

  base_error::Result<void, InputMethodError> enabled;
  main_queue::run_sync([&] {
    auto source = input_source();
    enabled = source ? source->enable() : std::unexpected(std::move(source.error()));
  });
  if (!enabled) return std::unexpected(im(std::move(enabled.error())));

  // The tool confirms once the input method has come up; it is asked again every retry delay
  // until the deadline, after which its last answer is the error.
  const auto deadline = std::chrono::steady_clock::now() + o_.finish_deadline;
  for (;;) {
    auto finished = finish_once();
    if (!finished) return std::unexpected(std::move(finished.error()));
    if (!*finished) {
      JOV_LOG_INFO(kInputMethodTarget, "Input method installed successfully!");
      break;
    }
    if (std::chrono::steady_clock::now() + o_.retry_delay > deadline)
      return std::unexpected(im(std::move(**finished)));
    std::this_thread::sleep_for(o_.retry_delay);
  }

  for (const auto& app : applications::running_applications()) {
    if (!app.bundle_identifier) continue;
    auto terminal = jov_util::terminal::Terminal::from_bundle_id(*app.bundle_identifier);
    if (!terminal || !terminal->served_by_input_method()) continue;
    (void)o_.state.set_value(
        terminal_instance_requires_restart_key(*terminal, app.process_identifier), true);
  }
  (void)o_.state.set_value(input_method_is_enabled_key(), true);
  return {};
}

Result<void> InputMethod::is_installed() const {
  auto link = target_bundle_path();
  if (!link) return std::unexpected(im(std::move(link.error())));
  auto target = read_link(*link);
  if (!target) {
    if (target.error().kind() == jov_os_shim::IoErrorKind::NotFound) {
      return std::unexpected(im(InputMethodError::of(Kind::NotInstalled)));
    }
    return std::unexpected(Error::io(std::move(target.error())));
  }
  if (!detail::same_path(*target, o_.bundle_path)) {
    return std::unexpected(im(InputMethodError::invalid_bundle("Symbolic link is incorrect")));
  }
  auto id = bundle_id();
  if (!id) return std::unexpected(im(std::move(id.error())));
  if (applications::running_applications_matching(*id).empty()) {
    return std::unexpected(im(InputMethodError::of(Kind::NotRunning)));
  }
  auto finished = finish_once();
  if (!finished) return std::unexpected(std::move(finished.error()));
  (void)o_.state.set_value(input_method_is_enabled_key(), !*finished);
  if (*finished) return std::unexpected(im(std::move(**finished)));
  return {};
}

Result<void> InputMethod::uninstall() const {
  (void)o_.state.set_value(input_method_is_enabled_key(), false);
  auto link = target_bundle_path();
  if (!link) return std::unexpected(im(std::move(link.error())));

  base_error::Result<std::optional<std::string>, InputMethodError> source_id;
  main_queue::run_sync([&] {
    auto source = input_source();
    if (!source) {
      source_id = std::unexpected(std::move(source.error()));
      return;
    }
    if (auto ok = source->deselect(); !ok) {
      source_id = std::unexpected(std::move(ok.error()));
      return;
    }
    if (auto ok = source->disable(); !ok) {
      source_id = std::unexpected(std::move(ok.error()));
      return;
    }
    source_id = source->bundle_id();
  });
  if (!source_id) return std::unexpected(im(std::move(source_id.error())));
  if (!*source_id)
    return std::unexpected(im(InputMethodError::invalid_bundle("Could not get bundle id")));

  auto running = applications::running_applications_matching(**source_id);
  if (!running.empty()) ::kill(running.front().process_identifier, SIGTERM);
  if (auto ok = remove_link(*link); !ok) return std::unexpected(Error::io(std::move(ok.error())));
  return {};
}

Result<void> InputMethod::migrate() const {
  auto link = target_bundle_path();
  if (!link) return std::unexpected(im(std::move(link.error())));
  auto target = read_link(*link);
  if (!target) {
    if (target.error().kind() == jov_os_shim::IoErrorKind::NotFound) return {};
    return std::unexpected(Error::io(std::move(target.error())));
  }
  if (detail::same_path(*target, o_.bundle_path)) return {};
  if (auto ok = remove_link(*link); !ok) return std::unexpected(Error::io(std::move(ok.error())));
  if (auto ok = make_link(o_.bundle_path, *link); !ok)
    return std::unexpected(Error::io(std::move(ok.error())));
  return {};
}

}  // namespace jov_integrations::input_method
