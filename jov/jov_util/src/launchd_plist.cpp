#include "jov_util/launchd_plist.hpp"

#include "jov_os_shim/fs.hpp"
#include "jov_os_shim/utf8.hpp"
#include "jov_util/markup.hpp"

namespace jov_util::launchd_plist {

using EnvironmentMap = std::map<std::string, std::string>;

#define JOV_SETTER(name, type)                    \
  LaunchdPlist LaunchdPlist::name(type value)&& { \
    name##_ = std::move(value);                   \
    return std::move(*this);                      \
  }
JOV_SETTER(program, std::string)
JOV_SETTER(environment_variables, EnvironmentMap)
JOV_SETTER(standard_in_path, std::string)
JOV_SETTER(standard_out_path, std::string)
JOV_SETTER(standard_error_path, std::string)
JOV_SETTER(working_directory, std::string)
JOV_SETTER(run_at_load, bool)
JOV_SETTER(keep_alive, bool)
JOV_SETTER(throttle_interval, int64_t)
JOV_SETTER(watch_paths, std::vector<std::string>)
#undef JOV_SETTER

LaunchdPlist LaunchdPlist::program_arguments_list(std::vector<std::string> args) && {
  program_arguments_ = std::move(args);
  return std::move(*this);
}

LaunchdPlist LaunchdPlist::associated_bundle_identifiers_list(std::vector<std::string> ids) && {
  associated_bundle_identifiers_ = std::move(ids);
  return std::move(*this);
}

namespace {

using markup::escape;

class Document {
 public:
  void line(int indent, std::string_view text) {
    out_.append(static_cast<size_t>(indent), ' ');
    out_ += text;
    out_ += '\n';
  }
  void key(std::string_view name) { line(8, "<key>" + escape(name) + "</key>"); }
  void string(int indent, std::string_view value) {
    line(indent, "<string>" + escape(value) + "</string>");
  }
  void array(const std::vector<std::string>& items) {
    line(8, "<array>");
    for (const auto& item : items) string(12, item);
    line(8, "</array>");
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace

std::string LaunchdPlist::plist() const {
  Document doc;
  doc.line(0, R"(<?xml version="1.0" encoding="UTF-8"?>)");
  doc.line(0, R"(<!DOCTYPE plist PUBLIC "-//Apple Computer//DTD PLIST 1.0//EN" )"
              R"("http://www.apple.com/DTDs/PropertyList-1.0.dtd">)");
  doc.line(0, R"(<plist version="1.0">)");
  doc.line(4, "<dict>");
  doc.key("Label");
  doc.string(8, label_);
  const auto text = [&](std::string_view key, const std::optional<std::string>& value) {
    if (!value) return;
    doc.key(key);
    doc.string(8, *value);
  };
  const auto list = [&](std::string_view key, const std::optional<std::vector<std::string>>& v) {
    if (!v) return;
    doc.key(key);
    doc.array(*v);
  };
  const auto flag = [&](std::string_view key, const std::optional<bool>& value) {
    if (!value) return;
    doc.key(key);
    doc.line(8, *value ? "<true/>" : "<false/>");
  };
  text("Program", program_);
  list("ProgramArguments", program_arguments_);
  if (environment_variables_) {
    doc.key("EnvironmentVariables");
    doc.line(8, "<dict>");
    for (const auto& [name, value] : *environment_variables_) {
      doc.line(12, "<key>" + escape(name) + "</key>");
      doc.string(12, value);
    }
    doc.line(8, "</dict>");
  }
  text("StandardInPath", standard_in_path_);
  text("StandardOutPath", standard_out_path_);
  text("StandardErrorPath", standard_error_path_);
  text("WorkingDirectory", working_directory_);
  flag("RunAtLoad", run_at_load_);
  flag("KeepAlive", keep_alive_);
  if (throttle_interval_) {
    doc.key("ThrottleInterval");
    doc.line(8, "<integer>" + std::to_string(*throttle_interval_) + "</integer>");
  }
  list("WatchPaths", watch_paths_);
  list("AssociatedBundleIdentifiers", associated_bundle_identifiers_);
  doc.line(4, "</dict>");
  doc.line(0, "</plist>");
  return doc.take();
}

Result<std::filesystem::path> LaunchdPlist::get_file_path() const {
  auto home = directories::home_dir();
  if (!home) return propagate(home, Error::directory);
  if (!jov_os_shim::utf8::is_valid(home->native())) {
    return std::unexpected(
        Error::directory(directories::DirectoryError::utf8_from_path_buf(*home)));
  }
  return *home / "Library" / "LaunchAgents" / (label_ + ".plist");
}

Result<void> create_launch_agent(const LaunchdPlist& plist) {
  auto path = plist.get_file_path();
  if (!path) return propagate(path);
  std::string document = plist.plist();
  auto fs = jov_os_shim::fs::Fs::real();
  if (path->has_parent_path()) {
    if (auto made = fs.create_dir_all(path->parent_path()); !made) {
      return propagate(made, Error::io);
    }
  }
  if (auto written = fs.write(*path, document); !written) {
    return propagate(written, Error::io);
  }
  return {};
}

}  // namespace jov_util::launchd_plist
