// The input method integration: links the input-method bundle shipped in the application
// into ~/Library/Input Methods, registers and enables its input source, starts it, has the
// command-line tool finish and confirm the installation, and records which terminal processes
// were running at install time and must restart before they rely on it.
//
// install and uninstall run their input-source steps on the UI thread (main_queue) and wait
// for them; like every integration operation they are called off the async runtime's workers.
#pragma once

#include <sys/types.h>

#include <base_error/result.hpp>
#include <chrono>
#include <filesystem>
#include <string>

#include "jov_integrations/input_method_error.hpp"
#include "jov_integrations/input_source.hpp"
#include "jov_integrations/integration.hpp"
#include "jov_settings/state.hpp"
#include "jov_util/terminal.hpp"

namespace jov_integrations::input_method {

class InputMethod : public Integration {
 public:
  struct Options {
    // The bundle as shipped.
    std::filesystem::path bundle_path;
    // The command-line tool that finishes the installation.
    std::filesystem::path cli_path;
    // Between two runs of the finishing command during install.
    std::chrono::milliseconds retry_delay{1000};
    // How long install keeps running the finishing command before it gives up.
    std::chrono::milliseconds finish_deadline{60000};
    // Where the state keys live; the process-wide database by default.
    jov_settings::state::State state;
  };

  // The bundle and tool inside the application bundle.
  static InputMethod default_();  // `InputMethod::default` (`default` is a C++ keyword)
  explicit InputMethod(Options options) : o_(std::move(options)) {}

  const std::filesystem::path& bundle_path() const { return o_.bundle_path; }
  // ~/Library/Input Methods
  static std::filesystem::path input_method_directory();
  // The link: the input-method folder joined with the bundle's last component.
  [[nodiscard]] base_error::Result<std::filesystem::path, InputMethodError> target_bundle_path()
      const;
  [[nodiscard]] base_error::Result<std::string, InputMethodError> bundle_id() const;
  [[nodiscard]] base_error::Result<TISInputSource, InputMethodError> input_source() const;
  // Starts the bundle's program, detached.
  void launch() const;
  // Sends SIGTERM to every running instance.
  [[nodiscard]] base_error::Result<void, InputMethodError> terminate() const;

  std::string input_method_is_enabled_key() const;
  std::string terminal_instance_requires_restart_key(const jov_util::terminal::Terminal& terminal,
                                                     int32_t pid) const;
  // False while the terminal process is flagged for a restart; a missing or false flag is
  // removed and gives true.
  bool enabled_for_terminal_instance(const jov_util::terminal::Terminal& terminal,
                                     int32_t pid) const;

  std::string describe() const override { return "input method"; }
  [[nodiscard]] Result<void> install() const override;
  // Stops the first running instance only and removes the link; the registration stays.
  [[nodiscard]] Result<void> uninstall() const override;
  [[nodiscard]] Result<void> is_installed() const override;
  // Points a link that leads elsewhere at the bundle again.
  [[nodiscard]] Result<void> migrate() const override;

 private:
  // Runs the finishing command once: its error, or none on success.
  [[nodiscard]] Result<std::optional<InputMethodError>> finish_once() const;
  std::string bundle_id_or_unknown() const;

  Options o_;
};

}  // namespace jov_integrations::input_method
