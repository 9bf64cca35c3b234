// One whole file of the product with exactly the given contents: written (its folder made
// when needed), checked byte for byte, removed.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "jov_integrations/integration.hpp"

namespace jov_integrations::file {

class FileIntegration : public Integration {
 public:
  FileIntegration(std::filesystem::path path, std::string contents,
                  std::optional<mode_t> mode = std::nullopt)
      : path_(std::move(path)), contents_(std::move(contents)), mode_(mode) {}

  const std::filesystem::path& path() const { return path_; }
  const std::string& contents() const { return contents_; }
  [[nodiscard]] std::optional<mode_t> mode() const { return mode_; }

  std::string describe() const override;
  // Writes the file unless it already holds the contents. A new file gets `mode` (0666 when
  // absent) less the file-creation mask; an existing one keeps its permission bits.
  [[nodiscard]] Result<void> install() const override;
  // Removes the file; a missing file is no error. Its folder stays.
  [[nodiscard]] Result<void> uninstall() const override;
  // Fails with PermissionDenied for the outermost folder on the way that is missing or not
  // readable, writable and searchable; FileDoesNotExist; ImproperInstallation when the text
  // differs (the expected contents are in the message).
  [[nodiscard]] Result<void> is_installed() const override;
  // Installs.
  [[nodiscard]] Result<void> migrate() const override { return install(); }

 private:
  std::filesystem::path path_;
  std::string contents_;
  std::optional<mode_t> mode_;
};

}  // namespace jov_integrations::file
