// Stand-in for the integrations: operations are logged, and whether each integration was
// installed is kept in memory.
#include <map>
#include <mutex>

#include "jov_desktop/standins/integrations.hpp"
#include "jov_log/log.hpp"

namespace jov_integrations {

namespace {

constexpr std::string_view kTarget = "jov_integrations";

struct Registry {
  std::mutex mutex;
  std::map<std::string, bool> installed;
  std::map<std::string, std::string> failures;
};
Registry& registry() {
  static Registry r;
  return r;
}

class Standin final : public Integration {
 public:
  explicit Standin(std::string name) : name_(std::move(name)) {}
  std::string describe() const override { return name_; }

  boost::asio::awaitable<Result> install() override { co_return change("install", true); }
  boost::asio::awaitable<Result> uninstall() override { co_return change("uninstall", false); }
  boost::asio::awaitable<Result> is_installed() override {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto f = failure(r)) co_return std::unexpected(error::Error(*f));
    if (r.installed[name_]) co_return Result{};
    co_return std::unexpected(error::Error(name_ + " is not installed"));
  }

 private:
  std::optional<std::string> failure(Registry& r) const {
    auto it = r.failures.find(name_);
    if (it == r.failures.end()) return std::nullopt;
    return it->second;
  }
  Result change(std::string_view what, bool installed) {
    jov_log::info(kTarget, "Integration stand-in", jov_log::field("operation", std::string(what)),
                  jov_log::field("integration", name_));
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto f = failure(r)) return std::unexpected(error::Error(*f));
    r.installed[name_] = installed;
    return {};
  }
  std::string name_;
};

}  // namespace

namespace shell {
std::vector<std::unique_ptr<Integration>> get_shell_integrations() {
  std::vector<std::unique_ptr<Integration>> out;
  for (const char* shell : {"bash", "zsh", "fish", "nu"}) {
    out.push_back(std::make_unique<Standin>(std::string(shell) + " shell integration"));
  }
  return out;
}
}  // namespace shell

namespace ssh {
std::unique_ptr<Integration> ssh_integration() { return std::make_unique<Standin>("SSH integration"); }
}  // namespace ssh

namespace input_method {
std::unique_ptr<Integration> input_method_default() { return std::make_unique<Standin>("Input method"); }
}  // namespace input_method

namespace desktop_entry {
std::unique_ptr<Integration> desktop_entry_integration(std::filesystem::path entry_path,
                                                       std::filesystem::path icon_path,
                                                       std::filesystem::path exec_path) {
  jov_log::debug(kTarget, "Desktop entry stand-in", jov_log::field("entry", entry_path.string()),
                 jov_log::field("icon", icon_path.string()), jov_log::field("exec", exec_path.string()));
  return std::make_unique<Standin>("Desktop entry");
}
std::unique_ptr<Integration> autostart_entry_integration() { return std::make_unique<Standin>("Autostart entry"); }
}  // namespace desktop_entry

namespace testing {
void reset() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.installed.clear();
  r.failures.clear();
}
void fail_next(const std::string& describe, std::string text) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (text.empty()) {
    r.failures.erase(describe);
  } else {
    r.failures[describe] = std::move(text);
  }
}
}  // namespace testing

}  // namespace jov_integrations
