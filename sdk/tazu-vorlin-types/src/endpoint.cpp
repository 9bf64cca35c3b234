/*
 * Gives Document deep copies, structural equality and a debug rendering, and completes the
 * endpoint builder. An object is held through a unique_ptr, so copying is written out by hand and
 * copy assignment is built on the copy constructor. Comparison and rendering probe the as_
 * accessors in turn, and a null value is what remains when none of them matches.
 */
#include "tazu_vorlin_types/endpoint.hpp"

#include "tazu_vorlin_types/fatal.hpp"

namespace tazu_vorlin_types::document {

Document::Document(const Document& other) {
  if (const Object* o = other.as_object()) {
    value_ = std::make_unique<Object>(*o);
  } else {
    std::visit(
        [this](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          // visit instantiates this lambda for the object pointer too, although that case was
          // handled above; without the constexpr test the assignment of a const unique_ptr would
          // not compile.
          if constexpr (!std::is_same_v<V, std::unique_ptr<Object>>) value_ = v;
        },
        other.value_);
  }
}

Document& Document::operator=(const Document& other) {
  // The full copy is made before this value changes, so a throwing copy leaves it intact, and
  // assigning a document from one of its own children works.
  if (this != &other) *this = Document(other);
  return *this;
}

Document::~Document() = default;

bool operator==(const Document& a, const Document& b) {
  if (a.value_.index() != b.value_.index()) return false;
  // The equal indices checked above mean b holds the same alternative, so its accessor can be
  // dereferenced directly.
  if (const auto* oa = a.as_object()) return *oa == *b.as_object();
  if (const auto* na = a.as_number()) return *na == *b.as_number();
  if (const auto* sa = a.as_string()) return *sa == *b.as_string();
  if (const auto* ba = a.as_bool()) return *ba == *b.as_bool();
  if (const auto* aa = a.as_array()) return *aa == *b.as_array();
  return true;
}

bool debug_fmt(debug_render::Formatter& f, const Document& d) {
  if (const auto* o = d.as_object()) return f.debug_tuple("Object").field(*o).finish();
  if (const auto* a = d.as_array()) return f.debug_tuple("Array").field(*a).finish();
  if (const auto* n = d.as_number())
    return f.debug_tuple("Number").field(debug_render::Verbatim{n->debug()}).finish();
  if (const auto* s = d.as_string()) return f.debug_tuple("String").field(*s).finish();
  if (const auto* b = d.as_bool()) return f.debug_tuple("Bool").field(*b).finish();
  return f.write("Null");
}

}  // namespace tazu_vorlin_types::document

namespace tazu_vorlin_types::endpoint {

Endpoint Builder::build() {
  if (endpoint_.url_.empty()) fatal_assertion("URL was unset");
  // Moves the endpoint out, so the builder should not be used for a second build.
  return std::move(endpoint_);
}

}  // namespace tazu_vorlin_types::endpoint
