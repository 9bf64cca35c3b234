#pragma once

// The endpoint an endpoint resolver chose for an attempt: its URL, headers the request
// must carry, and endpoint-specific properties.

#include <string>
#include <unordered_map>
#include <vector>

#include "debug_render/debug_render.hpp"
#include "tazu_vorlin_types/config_bag.hpp"
#include "tazu_vorlin_types/document.hpp"

namespace tazu_vorlin_types::endpoint {

using document::Document;

class Builder;

class Endpoint {
 public:
  using Storable = config_bag::storable::ReplaceMode<Endpoint>;

  static Builder builder();

  const std::string& url() const { return url_; }
  const std::unordered_map<std::string, std::vector<std::string>>& headers() const {
    return headers_;
  }
  const std::unordered_map<std::string, Document>& properties() const { return properties_; }

  friend bool operator==(const Endpoint&, const Endpoint&) = default;
  friend bool debug_fmt(debug_render::Formatter& f, const Endpoint& e) {
    return f.debug_struct("Endpoint")
        .field("url", e.url_)
        .field("headers", e.headers_)
        .field("properties", e.properties_)
        .finish();
  }

 private:
  friend class Builder;
  std::string url_;
  std::unordered_map<std::string, std::vector<std::string>> headers_;
  std::unordered_map<std::string, Document> properties_;
};

class Builder {
 public:
  Builder& url(std::string url) {
    endpoint_.url_ = std::move(url);
    return *this;
  }
  // Adds a value to the header's list.
  Builder& header(std::string name, std::string value) {
    endpoint_.headers_[std::move(name)].push_back(std::move(value));
    return *this;
  }
  // Sets the header's whole list; an empty list makes the endpoint clear the header.
  Builder& header_values(std::string name, std::vector<std::string> values) {
    endpoint_.headers_.insert_or_assign(std::move(name), std::move(values));
    return *this;
  }
  // Sets a property, replacing an earlier value under the same name.
  Builder& property(std::string name, Document value) {
    endpoint_.properties_.insert_or_assign(std::move(name), std::move(value));
    return *this;
  }
  // The URL must have been set; resolvers always set it first ("URL was unset").
  Endpoint build();

 private:
  Endpoint endpoint_;
};

inline Builder Endpoint::builder() { return Builder(); }

}  // namespace tazu_vorlin_types::endpoint
