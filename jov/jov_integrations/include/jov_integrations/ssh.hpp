// The SSH integration: an include block at the end of ~/.ssh/config that makes the SSH client
// read the product's generated file ("ssh" in the data folder) for every host. That file runs
// the command-line tool for each connection and includes the per-connection file it writes.
#pragma once

#include <filesystem>

#include "jov_integrations/file.hpp"
#include "jov_integrations/integration.hpp"
#include "platform_regex/regex.hpp"

namespace jov_integrations::ssh {

class SshIntegration : public Integration {
 public:
  // For ~/.ssh/config; Dir when no home folder is known. Callers know it as
  // `SshIntegration::new` (`new` is a C++ keyword).
  [[nodiscard]] static Result<SshIntegration> new_();

  const std::filesystem::path& config_path() const { return path_; }
  // The generated file, mode 0600.
  [[nodiscard]] Result<file::FileIntegration> get_file_integration() const;
  // The generated file's path relative to home, as `"~/..."` (quotes included).
  [[nodiscard]] Result<std::string> path_text() const;
  [[nodiscard]] Result<platform_regex::Regex> source_regex() const;

  std::string describe() const override { return "ssh"; }
  // Writes the generated file, then appends the block unless the configuration has it
  // (backing the configuration up first). A new configuration file is made 0600.
  [[nodiscard]] Result<void> install() const override;
  // Removes the block, the generated file and the per-connection file; reports the first
  // failure of the three.
  [[nodiscard]] Result<void> uninstall() const override;
  [[nodiscard]] Result<void> is_installed() const override;
  [[nodiscard]] Result<void> uninstall_ssh_config() const;
  // Refreshes the generated file when it exists; never touches the configuration.
  [[nodiscard]] Result<void> reinstall() const;

 private:
  explicit SshIntegration(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace jov_integrations::ssh
