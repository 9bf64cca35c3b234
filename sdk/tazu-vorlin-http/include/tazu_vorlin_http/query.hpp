#pragma once

// Appends already-encoded pairs to a URI text under construction: "?k=v" for the first
// pair and "&k=v" after it. Callers encode keys and values with the query encode set.

#include <string>
#include <string_view>

namespace tazu_vorlin_http::query {

class Writer {
 public:
  explicit Writer(std::string& output) : output_(&output) {}

  void push_kv(std::string_view key, std::string_view value) {
    output_->push_back(separator_);
    output_->append(key);
    output_->push_back('=');
    output_->append(value);
    separator_ = '&';
  }

 private:
  std::string* output_;
  char separator_ = '?';
};

}  // namespace tazu_vorlin_http::query
