// The operations every integration offers.
//
// The operations block: they read and write files and run child programs. Code on the async
// runtime runs them on the blocking pool (`Runtime::spawn_blocking`), never on a worker and
// never on the UI thread. An integration holds no lock and no open file between calls; each
// call looks at the file system afresh.
#pragma once

#include <string>

#include "jov_integrations/error.hpp"

namespace jov_integrations {

class Integration {
 public:
  virtual ~Integration() = default;

  // One line saying what the integration manages.
  virtual std::string describe() const = 0;
  [[nodiscard]] virtual Result<void> install() const = 0;
  [[nodiscard]] virtual Result<void> uninstall() const = 0;
  // Success only when the integration is in place in its current form; otherwise the reason
  // (as a rule NotInstalled, ImproperInstallation, LegacyInstallation, FileDoesNotExist or
  // ApplicationNotInstalled) or the failure met while checking.
  [[nodiscard]] virtual Result<void> is_installed() const = 0;
  // Turns an older form into the current one. The default has nothing older to turn.
  [[nodiscard]] virtual Result<void> migrate() const { return {}; }
};

}  // namespace jov_integrations
