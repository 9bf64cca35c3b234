#include "jov_desktop_api/init_script.hpp"

#include <sys/utsname.h>

#include "base_json/nlohmann.hpp"

namespace jov_desktop_api::init_script {

std::string javascript_init(bool support_api_proto) {
  nlohmann::json constants = nlohmann::json::object();
  constants["supportApiProto"] = support_api_proto;
  constants["os"] = "linux";
  struct utsname name {};
  constants["arch"] = uname(&name) == 0 ? std::string(name.machine) : std::string("x86_64");
  // The constants are frozen so that page code cannot change what the next script reads.
  return "(function () {\n"
         "  if (!window.ipc && window.webkit && window.webkit.messageHandlers && "
         "window.webkit.messageHandlers.ipc) {\n"
         "    Object.defineProperty(window, 'ipc', {value: Object.freeze({postMessage: function "
         "(text) {\n"
         "      window.webkit.messageHandlers.ipc.postMessage(String(text));\n"
         "    }}), enumerable: false, configurable: false, writable: false});\n"
         "  }\n"
         "  window.jov = window.jov || {};\n"
         "  window.jov.constants = Object.freeze(" +
         constants.dump() +
         ");\n"
         "})();";
}

}  // namespace jov_desktop_api::init_script
