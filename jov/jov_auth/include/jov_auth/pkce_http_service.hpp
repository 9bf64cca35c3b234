// The browser sign-in's loopback HTTP service: what answers the browser on one connection
// accepted by the sign-in's listener (jov_auth/pkce.hpp).
#pragma once

#include <base_error/result.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "jov_auth/error.hpp"

namespace jov_auth::pkce {

// What a callback hands the waiting sign-in: the code and the state, in that order, or an
// error.
using CallbackOutcome = std::variant<std::pair<std::string, std::string>, error::Error>;
using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// 302 Found with the one header "Location": "http://" + host + "/index.html" + query.
HttpResponse redirect_to_index(const std::string& host, const std::string& query);

// The service of one connection. Each request is answered by its path alone, whatever its
// method: the callback paths ("/oauth/callback", "/oauth/callback/"), the result page
// ("/index.html") and 404 for the rest.
struct PkceHttpService {
  // The listener's address: "127.0.0.1:" and the port.
  std::string host;
  // The sending end of the sign-in's result, shared by every request of every connection
  // of one sign-in: only the first outcome is read.
  std::shared_ptr<const std::function<void(CallbackOutcome)>> tx;
  // The state of the sign-in in progress. A callback with a code and another state is not
  // its answer (another program's guess, or a stale browser tab): the browser is told so
  // and nothing is sent.
  std::string expected_state;

  // The answer to one request; an error ends the connection without one.
  base_error::Result<HttpResponse, error::Error> call(const HttpRequest& request) const;
  // A callback: its outcome on `tx` and a redirect to the result page. Without any query
  // nothing is sent and the answer is the error "query parameters are missing".
  base_error::Result<HttpResponse, error::Error> handle_oauth_callback(
      const HttpRequest& request) const;
};

}  // namespace jov_auth::pkce
