// The integrations the web API installs, removes and checks, until the integrations are
// built: each stand-in logs what it is asked and remembers, in memory, whether it was
// installed, so that a status request after an install answers "installed". The
// integrations replace this file and src/standins/integrations_standin.cpp.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "jov_os_shim/error.hpp"

namespace jov_integrations {

namespace error {
// The one error of every integration.
class Error : public jov_os_shim::StdError {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  std::string display() const override { return text_; }
  // The display text with a repair hint where one helps; the same text here.
  std::string verbose_message() const { return text_; }

 private:
  std::string text_;
};
}  // namespace error

using Result = std::expected<void, error::Error>;

class Integration {
 public:
  virtual ~Integration() = default;
  virtual std::string describe() const = 0;
  virtual boost::asio::awaitable<Result> install() = 0;
  virtual boost::asio::awaitable<Result> uninstall() = 0;
  // Succeeds only when the integration is in place in its current form.
  virtual boost::asio::awaitable<Result> is_installed() = 0;
};

namespace shell {
// One integration per shell start-up file, for bash, zsh, fish and nu.
std::vector<std::unique_ptr<Integration>> get_shell_integrations();
}
namespace ssh {
std::unique_ptr<Integration> ssh_integration();
}
namespace input_method {
std::unique_ptr<Integration> input_method_default();
}
namespace desktop_entry {
// The application entry (`entry_path`, `icon_path`, program `exec_path`) and the autostart
// entry.
std::unique_ptr<Integration> desktop_entry_integration(std::filesystem::path entry_path,
                                                       std::filesystem::path icon_path,
                                                       std::filesystem::path exec_path);
std::unique_ptr<Integration> autostart_entry_integration();
}  // namespace desktop_entry

namespace testing {
// Forgets every stand-in's installed flag, and makes the named stand-in's next operations
// fail with `text` (empty: succeed again).
void reset();
void fail_next(const std::string& describe, std::string text);
}  // namespace testing

}  // namespace jov_integrations
