// A per-user launch agent as a record, rendered as an XML property list and written into the
// user's launch-agent folder (Library/LaunchAgents under the home folder). Loading the agent
// is the caller's business.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "jov_util/error.hpp"

namespace jov_util::launchd_plist {

class LaunchdPlist {
 public:
  explicit LaunchdPlist(std::string label) : label_(std::move(label)) {}

  // Each setter sets one field and returns the record, so records read as one expression.
  LaunchdPlist program(std::string value) &&;
  template <typename Range>
  LaunchdPlist program_arguments(const Range& args) && {
    return std::move(*this).program_arguments_list(
        std::vector<std::string>(std::begin(args), std::end(args)));
  }
  LaunchdPlist program_arguments(std::initializer_list<std::string> args) && {
    return std::move(*this).program_arguments_list(std::vector<std::string>(args));
  }
  LaunchdPlist environment_variables(std::map<std::string, std::string> vars) &&;
  LaunchdPlist standard_in_path(std::string value) &&;
  LaunchdPlist standard_out_path(std::string value) &&;
  LaunchdPlist standard_error_path(std::string value) &&;
  LaunchdPlist working_directory(std::string value) &&;
  LaunchdPlist run_at_load(bool value) &&;
  LaunchdPlist keep_alive(bool value) &&;
  LaunchdPlist throttle_interval(int64_t seconds) &&;
  LaunchdPlist watch_paths(std::vector<std::string> paths) &&;
  template <typename Range>
  LaunchdPlist associated_bundle_identifiers(const Range& ids) && {
    return std::move(*this).associated_bundle_identifiers_list(
        std::vector<std::string>(std::begin(ids), std::end(ids)));
  }
  LaunchdPlist associated_bundle_identifiers(std::initializer_list<std::string> ids) && {
    return std::move(*this).associated_bundle_identifiers_list(std::vector<std::string>(ids));
  }

  const std::string& label() const { return label_; }

  // The property-list document.
  std::string plist() const;
  // home / "Library" / "LaunchAgents" / label + ".plist".
  [[nodiscard]] Result<std::filesystem::path> get_file_path() const;

 private:
  LaunchdPlist program_arguments_list(std::vector<std::string> args) &&;
  LaunchdPlist associated_bundle_identifiers_list(std::vector<std::string> ids) &&;

  std::string label_;
  std::optional<std::string> program_;
  std::optional<std::vector<std::string>> program_arguments_;
  std::optional<std::map<std::string, std::string>> environment_variables_;
  std::optional<std::string> standard_in_path_;
  std::optional<std::string> standard_out_path_;
  std::optional<std::string> standard_error_path_;
  std::optional<std::string> working_directory_;
  std::optional<bool> run_at_load_;
  std::optional<bool> keep_alive_;
  std::optional<int64_t> throttle_interval_;
  std::optional<std::vector<std::string>> watch_paths_;
  std::optional<std::vector<std::string>> associated_bundle_identifiers_;
};

// Writes the record's document to its file, creating the folders above it; an existing file
// is replaced.
[[nodiscard]] Result<void> create_launch_agent(const LaunchdPlist& plist);

}  // namespace jov_util::launchd_plist
