// The script every page of the application runs at document start, before its own code:
// it declares the constants the pages read (`window.jov.constants`) and, where the webview
// has not already done so, the message channel `window.ipc.postMessage(text)` over the
// WebKit script message handler "ipc".
#pragma once

#include <string>

namespace jov_desktop_api::init_script {

// `support_api_proto` becomes the constant "supportApiProto": the page may send its
// requests as base64 protobuf. Both windows pass true.
std::string javascript_init(bool support_api_proto);

}  // namespace jov_desktop_api::init_script
