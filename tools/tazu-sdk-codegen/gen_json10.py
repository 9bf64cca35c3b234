#!/usr/bin/env python3
"""Generates the per-service code of a JSON 1.0 service client from its service model.

The model (a JSON file committed beside the client) names the package, the service's
target prefix, its enumerations, structures, unions, modelled errors and operations, and
(`list_readers`) the lists that have a reader of their own, by type and name. The output,
written under --out:

  include/<package>/types.hpp, src/types.cpp
                                      enumerations (unknown texts kept), records with their
                                      builders and debug forms, unions; the readers of the
                                      answer shapes and the writers of the request shapes
  include/<package>/types/error.hpp, src/error.cpp
                                      the modelled error records, their builders and body
                                      readers
  include/<package>/operation/<op>.hpp, src/<op>.cpp
                                      input and output records with builders, the body
                                      writer, the answer and error readers, the operation
                                      error, the operation type, the fluent builder and, for
                                      operations paged by "nextToken", the paginator
  include/<package>/client.hpp        the client with one entry point per operation

Members are written [key, type, presence]: the field is the snake_case form of the key;
types are string, bool, i32, i64, f64, timestamp, E:<enum>, S:<structure>, U:<union>,
L:<type>; presence is req, opt, counter (0 is not written) or optint (written when set).
The JSON 1.0 runtime pieces (readers, request, tokens, paginator) are the client frame's.

Usage: gen_json10.py --model model.json (--out DIR | --list)
"""

import json
import re
import sys

from gen_client import gen_client
from writer import (HEADER, REDACTED, Writer, emit_error_dispatch, emit_fluent_builder, emit_operation_error, emit_operation_type,
                    emit_output_record, emit_reader_declarations, emit_record, emit_send_definitions, open_operation_header,
                    open_operation_source, run)



def snake(key):
    s = re.sub(r"(?<=[a-z0-9])([A-Z])", r"_\1", key)
    return s.lower()


def camel_from_wire(wire):
    return "".join(w[:1].upper() + w[1:].lower() for w in wire.split("_"))


class Member:
    def __init__(self, spec):
        self.key, self.type, self.presence = spec[0], spec[1], spec[2]
        self.name = spec[3] if len(spec) > 3 else snake(self.key)
        self.sensitive = self.key in ("source",) and False

    @property
    def required(self):
        return self.presence == "req"


def base_type(t):
    if t == "string":
        return "std::string"
    if t == "bool":
        return "bool"
    if t == "i32":
        return "std::int32_t"
    if t == "i64":
        return "std::int64_t"
    if t == "f64":
        return "double"
    if t == "timestamp":
        return "DateTime"
    if t[:2] in ("E:", "S:", "U:"):
        return t[2:]
    if t.startswith("L:"):
        return "std::vector<%s>" % base_type(t[2:])
    raise SystemExit("unknown type " + t)


def field_type(m):
    b = base_type(m.type)
    if m.presence == "req":
        return b
    if m.presence == "counter":
        return "std::int32_t"
    return "std::optional<%s>" % b


def field_init(m):
    if m.presence == "counter":
        return " = 0"
    if m.presence == "req" and m.type in ("bool",):
        return " = false"
    if m.presence == "req" and m.type in ("i32", "i64"):
        return " = 0"
    if m.presence == "req" and m.type == "f64":
        return " = 0.0"
    return "{}"


def deps(t):
    if t[:2] in ("S:", "U:"):
        return [t[2:]]
    if t.startswith("L:"):
        return deps(t[2:])
    return []


# ---- reading ------------------------------------------------------------------------------

# The lists that have a reader of their own, by type ("L:S:Profile" -> "profile_list"): the
# model's "list_readers". Every other list is read in place.
LIST_READERS = {}


def reader_expr(t, stream="t"):
    if t in LIST_READERS:
        return "de_%s(%s)" % (LIST_READERS[t], stream)
    if t == "string":
        return "json10::read_string(%s)" % stream
    if t == "bool":
        return "json10::read_bool(%s)" % stream
    if t == "i32":
        return "json10::read_i32(%s)" % stream
    if t == "i64":
        return "json10::read_i64(%s)" % stream
    if t == "f64":
        return "json10::read_f64(%s)" % stream
    if t == "timestamp":
        return "json10::read_epoch_seconds(%s)" % stream
    if t.startswith("E:"):
        return "json10::read_enum<%s>(%s)" % (t[2:], stream)
    if t[:2] in ("S:", "U:"):
        return "de_%s(%s)" % (snake(t[2:]), stream)
    if t.startswith("L:"):
        inner = t[2:]
        return "json10::read_list<%s>(%s, [](TokenStream& e) { return %s; })" % (base_type(inner), stream, reader_expr(inner, "e"))
    raise SystemExit("no reader for " + t)


def default_value(m):
    if m.type == "string":
        return "std::string()"
    if m.type.startswith("E:"):
        return "%s::unknown(std::string(json10::kNoValueWasSet))" % m.type[2:]
    if m.type == "timestamp":
        return "DateTime::from_secs(0)"
    if m.type.startswith("L:"):
        return "%s()" % base_type(m.type)
    return None


# ---- writing ------------------------------------------------------------------------------

def write_value(w, indent, value_writer, t, expr):
    """Emits code that writes `expr` of type t through the JsonValueWriter expression."""
    pad = " " * indent
    if t == "string":
        w(pad + "%s.string(%s);" % (value_writer, expr))
    elif t == "bool":
        w(pad + "%s.boolean(%s);" % (value_writer, expr))
    elif t in ("i32", "i64"):
        w(pad + "%s.number(Number::neg_int(%s));" % (value_writer, expr))
    elif t == "f64":
        w(pad + "%s.number(Number::from_float(%s));" % (value_writer, expr))
    elif t == "timestamp":
        w(pad + "%s.date_time(%s);" % (value_writer, expr))
    elif t.startswith("E:"):
        w(pad + "%s.string(%s.as_str());" % (value_writer, expr))
    elif t[:2] in ("S:", "U:"):
        w(pad + "{")
        w(pad + "  auto nested = %s.start_object();" % value_writer)
        w(pad + "  if (auto written = ser_%s(nested, %s); !written) return written;" % (snake(t[2:]), expr))
        w(pad + "  nested.finish();")
        w(pad + "}")
    elif t.startswith("L:"):
        w(pad + "{")
        w(pad + "  auto array = %s.start_array();" % value_writer)
        w(pad + "  for (const auto& item : %s) {" % expr)
        write_value(w, indent + 4, "array.value()", t[2:], "item")
        w(pad + "  }")
        w(pad + "  array.finish();")
        w(pad + "}")
    else:
        raise SystemExit("no writer for " + t)


def write_member(w, m, owner):
    key = 'object.key("%s")' % m.key
    expr = "%s.%s" % (owner, m.name)
    if m.presence == "req":
        write_value(w, 2, key, m.type, expr)
    elif m.presence == "counter":
        w("  if (%s != 0) {" % expr)
        write_value(w, 4, key, "i32", expr)
        w("  }")
    else:
        w("  if (%s) {" % expr)
        write_value(w, 4, key, m.type, "(*%s)" % expr)
        w("  }")


# ---- shapes -----------------------------------------------------------------------------

def order_shapes(model):
    shapes = {}
    for s in model.get("structures", []):
        shapes[s["name"]] = ("struct", s)
    for u in model.get("unions", []):
        shapes[u["name"]] = ("union", u)
    done, out = set(), []

    def visit(name):
        if name in done or name not in shapes:
            return
        done.add(name)
        kind, s = shapes[name]
        if kind == "struct":
            for m in s["members"]:
                for d in deps(Member(m).type):
                    visit(d)
        else:
            for key, rec in s["members"]:
                visit(rec)
        out.append(shapes[name])

    for name in shapes:
        visit(name)
    return out


def enum_values(spec):
    out = []
    for v in spec:
        if isinstance(v, list):
            out.append((v[0], v[1]))
        else:
            out.append((v, camel_from_wire(v)))
    return out


def gen_enum(h, name, spec):
    values = enum_values(spec)
    n = len(values)
    h("class %s final : public json10::EnumValue<%s> {" % (name, name))
    h(" public:")
    h("  enum Kind : std::uint8_t { %s, Unknown };" % ", ".join(v[1] for v in values))
    h("  static constexpr std::array<std::string_view, %d> kWire{%s};" % (n, ", ".join('"%s"' % v[0] for v in values)))
    h("  static constexpr std::array<std::string_view, %d> kNames{%s};" % (n, ", ".join('"%s"' % v[1] for v in values)))
    h("  %s(Kind kind) : EnumValue(kind) {}  // NOLINT: every value converts" % name)
    h("  // An unset value reads as `Unknown` with an empty text.")
    h("  %s() : EnumValue(static_cast<std::uint8_t>(Unknown)) {}" % name)
    h("  Kind kind() const { return static_cast<Kind>(index()); }")
    h("};\n")


def emit_setter(h, builder, name, slot, target):
    """The setters of a builder's member, on a named and on a temporary builder, and its getter."""
    h("  %s& set_%s(%s value) & {" % (builder, name, slot))
    h("    %s = std::move(value);" % target)
    h("    return *this;")
    h("  }")
    h("  %s&& set_%s(%s value) && { return std::move(set_%s(std::move(value))); }" % (builder, name, slot, name))
    h("  const %s& get_%s() const { return %s; }" % (slot, name, target))


def gen_struct_decl(h, s):
    name = s["name"]
    members = [Member(m) for m in s["members"]]
    req = [m for m in members if m.required]
    h("struct %s {" % name)
    h('  static constexpr std::string_view kTypeName = "%s";' % name)
    for m in members:
        h("  %s %s%s;" % (field_type(m), m.name, field_init(m)))
    h("  friend bool debug_fmt(debug_render::Formatter& f, const %s& v) {" % name)
    h('    return f.debug_struct("%s")' % name)
    for m in members:
        if m.name in s.get("redacted", []):
            h('        .field("%s", debug_render::Verbatim{%s})' % (m.name, json.dumps(REDACTED)))
        else:
            h('        .field("%s", v.%s)' % (m.name, m.name))
    h("        .finish();")
    h("  }")
    h("};\n")
    b = name + "Builder"
    h("class %s {" % b)
    h(" public:")
    for m in members:
        slot = "std::optional<%s>" % (base_type(m.type) if m.presence != "counter" else "std::int32_t")
        emit_setter(h, b, m.name, slot, m.name + "_")
    if req:
        h("  // Refuses the first required member that is unset, in declaration order.")
        h("  [[nodiscard]] base_error::Result<%s, BuildError> build() &&;" % name)
    else:
        h("  %s build() &&;" % name)
    h("\n private:")
    for m in members:
        slot = "std::optional<%s>" % (base_type(m.type) if m.presence != "counter" else "std::int32_t")
        h("  %s %s_;" % (slot, m.name))
    h("};\n")


def gen_struct_build(c, s):
    name = s["name"]
    members = [Member(m) for m in s["members"]]
    req = [m for m in members if m.required]
    b = name + "Builder"
    if req:
        c("base_error::Result<%s, BuildError> %s::build() && {" % (name, b))
        for m in req:
            c("  if (!%s_) {" % m.name)
            c('    return std::unexpected(BuildError::missing_field("%s", "%s was not specified but it is required when building %s"));'
              % (m.name, m.name, name))
            c("  }")
    else:
        c("%s %s::build() && {" % (name, b))
    c("  %s out;" % name)
    for m in members:
        if m.required:
            c("  out.%s = std::move(*%s_);" % (m.name, m.name))
        elif m.presence == "counter":
            c("  out.%s = %s_.value_or(0);" % (m.name, m.name))
        else:
            c("  out.%s = std::move(%s_);" % (m.name, m.name))
    c("  return out;")
    c("}\n")


def gen_union_decl(h, u):
    name = u["name"]
    recs = [r for _, r in u["members"]]
    h("class %s {" % name)
    h(" public:")
    h("  // A member this client does not know; it holds nothing and cannot be written.")
    h("  struct Unknown {")
    h("    friend bool operator==(const Unknown&, const Unknown&) = default;")
    h("  };")
    h("  using Variant = std::variant<%s, Unknown>;" % ", ".join(recs))
    for r in recs:
        h("  %s(%s value) : inner_(std::move(value)) {}  // NOLINT: every member converts" % (name, r))
    h("  static %s unknown() { return %s(Unknown{}); }" % (name, name))
    h("  template <class T>")
    h("  const T* as() const {")
    h("    return std::get_if<T>(&inner_);")
    h("  }")
    h("  bool is_unknown() const { return std::holds_alternative<Unknown>(inner_); }")
    h("  const Variant& value() const { return inner_; }")
    h("  friend bool debug_fmt(debug_render::Formatter& f, const %s& v) {" % name)
    h("    return std::visit(")
    h("        [&f](const auto& m) {")
    h("          using M = std::remove_cvref_t<decltype(m)>;")
    h("          if constexpr (std::is_same_v<M, Unknown>) {")
    h('            return f.write("Unknown");')
    h("          } else {")
    h("            return f.debug_tuple(M::kTypeName).field(m).finish();")
    h("          }")
    h("        },")
    h("        v.inner_);")
    h("  }")
    h("\n private:")
    h("  explicit %s(Unknown u) : inner_(u) {}" % name)
    h("  Variant inner_;")
    h("};\n")


def gen_struct_reader(c, s):
    name = s["name"]
    members = [Member(m) for m in s["members"]]
    b = name + "Builder"
    fn = "de_" + snake(name)
    c("Read<%s> %s(TokenStream& tokens) {" % (name, fn))
    c("  auto open = json10::open_record(tokens);")
    c("  if (!open) return std::unexpected(std::move(open.error()));")
    c("  if (!*open) return std::nullopt;")
    c("  %s builder;" % b)
    c("  auto members = json10::read_members(tokens, [&builder](std::string_view key, TokenStream& t) -> base_error::Result<bool, DeserializeError> {")
    for m in members:
        c('    if (key == "%s") return json10::store(builder, &%s::set_%s, %s);' % (m.key, b, m.name, reader_expr(m.type)))
    c("    return false;")
    c("  });")
    c("  if (!members) return std::unexpected(std::move(members.error()));")
    req = [m for m in members if m.required]
    if req:
        c("  builder = serde_util::%s_correct_errors(std::move(builder));" % snake(name))
        c("  return json10::built(std::move(builder).build());")
    else:
        c("  return std::move(builder).build();")
    c("}\n")


def gen_correct_errors(c, s):
    name = s["name"]
    members = [Member(m) for m in s["members"] if Member(m).required]
    if not members:
        return
    b = name + "Builder"
    c("%s %s_correct_errors(%s builder) {" % (b, snake(name), b))
    for m in members:
        d = default_value(m)
        if d is None:
            raise SystemExit("no default for %s.%s" % (name, m.name))
        c("  if (!builder.get_%s()) builder.set_%s(%s);" % (m.name, m.name, d))
    c("  return builder;")
    c("}\n")


def gen_union_reader(c, u):
    name = u["name"]
    fn = "de_" + snake(name)
    c("Read<%s> %s(TokenStream& tokens) {" % (name, fn))
    c("  auto open = json10::open_record(tokens);")
    c("  if (!open) return std::unexpected(std::move(open.error()));")
    c("  if (!*open) return std::nullopt;")
    c("  std::optional<%s> variant;" % name)
    c("  while (!json10::object_ends(tokens)) {")
    c("    auto key = json10::union_key(tokens);")
    c("    if (!key) return std::unexpected(std::move(key.error()));")
    c("    if (!*key) continue;")
    c("    if (variant) return std::unexpected(json10::mixed_union_variants());")
    for key, rec in u["members"]:
        c('    if (**key == "%s") {' % key)
        c("      auto member = de_%s(tokens);" % snake(rec))
        c("      if (!member) return std::unexpected(std::move(member.error()));")
        c("      if (*member) variant.emplace(std::move(**member));")
        c("      continue;")
        c("    }")
    c("    if (auto skipped = tazu_vorlin_json::deserialize::skip_inner(0, tokens); !skipped) {")
    c("      return std::unexpected(std::move(skipped.error()));")
    c("    }")
    c("    variant.emplace(%s::unknown());" % name)
    c("  }")
    c("  if (!variant) return std::unexpected(json10::empty_union());")
    c("  return variant;")
    c("}\n")


def gen_struct_writer(c, s):
    name = s["name"]
    members = [Member(m) for m in s["members"]]
    c("base_error::Result<void, SerializationError> ser_%s(JsonObjectWriter& object, const %s& input) {" % (snake(name), name))
    for m in members:
        write_member(c, m, "input")
    c("  return {};")
    c("}\n")


def gen_union_writer(c, u):
    name = u["name"]
    c("base_error::Result<void, SerializationError> ser_%s(JsonObjectWriter& object, const %s& input) {" % (snake(name), name))
    for key, rec in u["members"]:
        c("  if (const auto* member = input.as<%s>()) {" % rec)
        write_value(c, 4, 'object.key("%s")' % key, "S:" + rec, "*member")
        c("    return {};")
        c("  }")
    c('  return std::unexpected(SerializationError::unknown_variant("%s"));' % name)
    c("}\n")


def gen_types(model):
    pkg = model["package"]
    h = Writer()
    h(HEADER + "#pragma once\n")
    h("#include <array>\n#include <base_error/result.hpp>\n#include <cstdint>\n#include <optional>\n#include <string>\n#include <string_view>\n#include <type_traits>\n#include <variant>\n#include <vector>\n")
    h('#include "tazu_client_frame/json10.hpp"\n')
    h("namespace %s::types {\n" % pkg)
    h("using tazu_client_frame::json10::BuildError;")
    h("using tazu_client_frame::json10::DateTime;")
    h("using tazu_client_frame::json10::DeserializeError;")
    h("using tazu_client_frame::json10::JsonObjectWriter;")
    h("using tazu_client_frame::json10::Read;")
    h("using tazu_client_frame::json10::SerializationError;")
    h("using tazu_client_frame::json10::TokenStream;")
    h("using tazu_client_frame::json10::UnknownVariantValue;")
    h("namespace json10 = tazu_client_frame::json10;\n")
    for name, spec in model.get("enums", {}).items():
        gen_enum(h, name, spec)
    ordered = order_shapes(model)
    for kind, s in ordered:
        if kind == "struct":
            gen_struct_decl(h, s)
        else:
            gen_union_decl(h, s)
    h("// Readers of the answer shapes: the value, absent for null, or the read error.")
    for kind, s in ordered:
        if s.get("read"):
            h("[[nodiscard]] Read<%s> de_%s(TokenStream& tokens);" % (s["name"], snake(s["name"])))
    h("// Readers of the lists that have a name of their own: every element by its reader, a null")
    h("// element dropped.")
    for t, name in LIST_READERS.items():
        h("[[nodiscard]] Read<%s> de_%s(TokenStream& tokens);" % (base_type(t), name))
    h("\n// Writers of the request shapes: the members into an opened object.")
    for kind, s in ordered:
        if s.get("write"):
            h("[[nodiscard]] base_error::Result<void, SerializationError> ser_%s(JsonObjectWriter& object, const %s& input);"
              % (snake(s["name"]), s["name"]))
    h("\nnamespace serde_util {")
    h("// The defaults a reader puts into required members the answer left out.")
    for kind, s in ordered:
        if kind == "struct" and s.get("read") and any(Member(m).required for m in s["members"]):
            b = s["name"] + "Builder"
            h("%s %s_correct_errors(%s builder);" % (b, snake(s["name"]), b))
    h("}  // namespace serde_util\n")
    h("}  // namespace %s::types" % pkg)

    c = Writer()
    c(HEADER)
    c('#include "%s/types.hpp"\n' % pkg)
    c("namespace %s::types {\n" % pkg)
    c("using tazu_vorlin_types::Number;\n")
    for kind, s in ordered:
        if kind == "struct":
            gen_struct_build(c, s)
    c("namespace serde_util {\n")
    for kind, s in ordered:
        if kind == "struct" and s.get("read"):
            gen_correct_errors(c, s)
    c("}  // namespace serde_util\n")
    for kind, s in ordered:
        if s.get("read"):
            (gen_struct_reader if kind == "struct" else gen_union_reader)(c, s)
    for t, name in LIST_READERS.items():
        c("Read<%s> de_%s(TokenStream& tokens) {" % (base_type(t), name))
        c("  return json10::read_list<%s>(tokens, [](TokenStream& e) { return %s; });"
          % (base_type(t[2:]), reader_expr(t[2:], "e")))
        c("}\n")
    for kind, s in ordered:
        if s.get("write"):
            (gen_struct_writer if kind == "struct" else gen_union_writer)(c, s)
    c("}  // namespace %s::types" % pkg)
    return h.text(), c.text()


# ---- errors -----------------------------------------------------------------------------

def gen_errors(model):
    pkg = model["package"]
    h = Writer()
    h(HEADER + "#pragma once\n")
    h("#include <base_error/result.hpp>\n#include <optional>\n#include <string>\n#include <string_view>\n")
    h('#include "%s/types.hpp"' % pkg)
    h('#include "tazu_vorlin_types/error/error_object.hpp"')
    h('#include "tazu_vorlin_types/error/metadata.hpp"')
    h('#include "tazu_vorlin_types/retry.hpp"\n')
    h("namespace %s::types::error {\n" % pkg)
    h("using tazu_vorlin_types::error::metadata::ErrorMetadata;\n")
    for e in model["errors"]:
        name, wire, reason = e["name"], e["wire"], e["reason"]
        b = name + "Builder"
        h("class %s;\n" % b)
        h("// The service's %s." % wire)
        h("class %s final : public tazu_vorlin_types::error::ErrorObject {" % name)
        h(" public:")
        h('  static constexpr std::string_view kName = "%s";' % name)
        h('  static constexpr std::string_view kCode = "%s";' % wire)
        h('  static constexpr std::string_view kDisplayName = "%s [%s]";' % (name, wire))
        if e.get("retry"):
            h("  static constexpr tazu_vorlin_types::retry::ErrorKind kRetryKind = tazu_vorlin_types::retry::ErrorKind::%s;" % e["retry"])
        h("  // The retry class the service model gives this error, or none.")
        h("  static constexpr std::optional<tazu_vorlin_types::retry::ErrorKind> modelled_retry_kind() {")
        if e.get("retry"):
            h("    return kRetryKind;")
        else:
            h("    return std::nullopt;")
        h("  }")
        h("  using Builder = %s;" % b)
        h("  const std::string& message() const { return message_; }")
        h("  const std::optional<%s>& reason() const { return reason_; }" % reason)
        h("  const ErrorMetadata& meta() const { return meta_; }")
        h("  // The name with the service's, \": \" and the message (also when empty).")
        h("  bool fmt_display(debug_render::Formatter& f) const override {")
        h('    return f.write(kDisplayName) && f.write(": ") && f.write(message_);')
        h("  }")
        h("  bool fmt_debug(debug_render::Formatter& f) const override {")
        h("    return f.debug_struct(kName)")
        h('        .field("message", message_)')
        h('        .field("reason", reason_)')
        h('        .field("meta", static_cast<const tazu_vorlin_types::error::ErrorObject&>(meta_))')
        h("        .finish();")
        h("  }\n")
        h(" private:")
        h("  friend class %s;" % b)
        h("  std::string message_;")
        h("  std::optional<%s> reason_;" % reason)
        h("  ErrorMetadata meta_;")
        h("};\n")
        h("class %s {" % b)
        h(" public:")
        emit_setter(h, b, "message", "std::optional<std::string>", "message_")
        emit_setter(h, b, "reason", "std::optional<%s>" % reason, "reason_")
        h("  // Replaces any metadata set before.")
        h("  %s&& meta(ErrorMetadata meta) && { return std::move(this->meta(std::move(meta))); }" % b)
        h("  %s& meta(ErrorMetadata meta) & {" % b)
        h("    meta_ = std::move(meta);")
        h("    return *this;")
        h("  }")
        h("  // Refuses an unset message; unset metadata is the empty metadata.")
        h("  [[nodiscard]] base_error::Result<%s, BuildError> build() && {" % name)
        h("    if (!message_) {")
        h('      return std::unexpected(BuildError::missing_field("message", "message was not specified but it is required when building %s"));' % name)
        h("    }")
        h("    %s out;" % name)
        h("    out.message_ = std::move(*message_);")
        h("    out.reason_ = std::move(reason_);")
        h("    out.meta_ = meta_ ? std::move(*meta_) : ErrorMetadata();")
        h("    return out;")
        h("  }\n")
        h(" private:")
        h("  std::optional<std::string> message_;")
        h("  std::optional<%s> reason_;" % reason)
        h("  std::optional<ErrorMetadata> meta_;")
        h("};\n")
    h("}  // namespace %s::types::error\n" % pkg)
    h("namespace %s::protocol {\n" % pkg)
    h("// The members \"message\" and \"reason\" of an error body, into the builder.")
    for e in model["errors"]:
        b = "types::error::%sBuilder" % e["name"]
        h("[[nodiscard]] base_error::Result<%s, tazu_client_frame::json10::DeserializeError> de_%s_json_err(std::string_view body, %s builder);"
          % (b, snake(e["wire"]), b))
    h("\n}  // namespace %s::protocol" % pkg)

    c = Writer()
    c(HEADER)
    c('#include "%s/types/error.hpp"\n' % pkg)
    c('#include "tazu_client_frame/json_read.hpp"\n')
    c("namespace %s::protocol {\n" % pkg)
    c("namespace json10 = tazu_client_frame::json10;")
    c("using tazu_client_frame::json10::DeserializeError;")
    c("using tazu_client_frame::json10::TokenStream;\n")
    for e in model["errors"]:
        b = "types::error::%sBuilder" % e["name"]
        c("base_error::Result<%s, DeserializeError> de_%s_json_err(std::string_view body, %s builder) {" % (b, snake(e["wire"]), b))
        c("  auto read = tazu_client_frame::json::read_object(body, [&builder](std::string_view key, TokenStream& t) -> base_error::Result<bool, DeserializeError> {")
        c('    if (key == "message") return json10::store(builder, &%s::set_message, json10::read_string(t));' % b)
        c('    if (key == "reason") return json10::store(builder, &%s::set_reason, json10::read_enum<types::%s>(t));' % (b, e["reason"]))
        c("    return false;")
        c("  });")
        c("  if (!read) return std::unexpected(std::move(read.error()));")
        c("  return builder;")
        c("}\n")
    c("}  // namespace %s::protocol" % pkg)
    return h.text(), c.text()


# ---- operations -------------------------------------------------------------------------

def gen_operation(model, op):
    pkg = model["package"]
    name, mod = op["name"], op["module"]
    inp, out, err = name + "Input", name + "Output", name + "Error"
    inputs = [Member(m) for m in op["input"]]
    outputs = [Member(m) for m in op["output"]]
    paged = op.get("paginated", False)
    h = Writer()
    open_operation_header(
        h, pkg, mod, ["base_error/result.hpp", "cstdint", "optional", "string", "string_view", "vector"],
        [model["service_header"], pkg + "/types.hpp", pkg + "/types/error.hpp", "tazu_client_frame/error.hpp",
         "tazu_client_frame/json10.hpp", "tazu_client_frame/operation.hpp"]
        + (["tazu_client_frame/paginator.hpp"] if paged else [])
        + ["tazu_vorlin_runtime_api/http/headers.hpp", "tazu_vorlin_types/body.hpp"],
        ["using namespace %s::types;  // NOLINT: the shapes of the members" % pkg])

    # input
    emit_record(h, inp, ["%s %s" % (field_type(m), m.name) for m in inputs], ['.field("%s", v.%s)' % (m.name, m.name) for m in inputs])
    b = inp + "Builder"
    h("class %s {" % b)
    h(" public:")
    for m in inputs:
        emit_setter(h, b, m.name, field_type(m), "inner_." + m.name)
    h("  // Nothing is checked: every member is optional.")
    h("  %s build() && { return std::move(inner_); }\n" % inp)
    h(" private:")
    h("  %s inner_;" % inp)
    h("};\n")

    # output
    emit_output_record(h, out, ["%s %s" % (field_type(m), m.name) for m in outputs],
                       ['.field("%s", v.%s)' % (m.name, m.name) for m in outputs])
    ob = out + "Builder"
    req = [m for m in outputs if m.required]
    h("class %s {" % ob)
    h(" public:")
    for m in outputs:
        emit_setter(h, ob, m.name, "std::optional<%s>" % base_type(m.type), m.name + "_")
    h("  %s& set_request_id(std::optional<std::string> value) & {" % ob)
    h("    _request_id_ = std::move(value);")
    h("    return *this;")
    h("  }")
    h("  [[nodiscard]] base_error::Result<%s, BuildError> build() && {" % out)
    for m in req:
        h("    if (!%s_) {" % m.name)
        h('      return std::unexpected(BuildError::missing_field("%s", "%s was not specified but it is required when building %s"));'
          % (m.name, m.name, out))
        h("    }")
    h("    %s out;" % out)
    for m in outputs:
        h("    out.%s = std::move(%s%s_);" % (m.name, "*" if m.required else "", m.name))
    h("    out._request_id = std::move(_request_id_);")
    h("    return out;")
    h("  }\n")
    h(" private:")
    for m in outputs:
        h("  std::optional<%s> %s_;" % (base_type(m.type), m.name))
    h("  std::optional<std::string> _request_id_;")
    h("};\n")

    # error
    emit_operation_error(h, name, model["operation_errors"],
                         ["const ErrorMetadata& error_meta() const { return meta(); }",
                          "const std::optional<std::string>& error_code() const { return code(); }"])

    # protocol
    fallible = op.get("fallible_writer", False)
    body_t = "base_error::Result<tazu_vorlin_types::body::SdkBody, tazu_client_frame::json10::SerializationError>" if fallible else "tazu_vorlin_types::body::SdkBody"
    members_t = "base_error::Result<void, tazu_client_frame::json10::SerializationError>" if fallible else "void"
    h("%s ser_%s_input(const %s& input);" % (body_t, mod, inp))
    h("%s ser_%s_input_input(tazu_client_frame::json10::JsonObjectWriter& object, const %s& input);" % (members_t, mod, inp))
    emit_reader_declarations(h, name, mod)
    correct = op.get("output_correct_errors")
    if correct:
        h("// The answer's required members that the service left out, filled with their defaults.")
        h("%sOutputBuilder %s(%sOutputBuilder builder);\n" % (name, correct, name))

    # endpoint parameters interceptor
    h("// Before each call: stores endpoint parameters without fields; the input takes no part.")
    h("template <class Op>")
    h("using EndpointParamsInterceptor = tazu_client_frame::json10::EndpointParamsInterceptor<Op>;\n")

    idempotency = [
        "  // Fills a missing client token before serialization.",
        "  static tazu_client_frame::json10::IdempotencyTokenRuntimePlugin extra_operation_plugin() {",
        "    return tazu_client_frame::json10::IdempotencyTokenRuntimePlugin(tazu_client_frame::json10::fill_client_token<Input>());",
        "  }"] if op.get("idempotency_token") else []
    emit_operation_type(h, pkg, op, ['static constexpr std::string_view kTarget = "%s.%s";' % (model["target_prefix"], name)],
                        "tazu_client_frame::json10::EndpointParamsInterceptor",
                        ["  static %s serialize_body(const Input& input) { return ser_%s_input(input); }" % (body_t, mod)],
                        idempotency)

    if paged:
        h("namespace paginator {\n")
        pg = name + "Paginator"
        h("// Every page of the listing, one request per page asked for.")
        h("class %s {" % pg)
        h(" public:")
        h("  %s(tazu_client_frame::SharedHandle handle, %s input) : handle_(std::move(handle)), inner_(std::move(input)) {}" % (pg, b))
        h("  // Defined in the operation's source, as the fluent builder's `send`.")
        h("  tazu_client_frame::PageStream<%s> send() &&;\n" % name)
        h(" private:")
        h("  tazu_client_frame::SharedHandle handle_;")
        h("  %s inner_;" % b)
        h("};\n")
        h("}  // namespace paginator\n")

    fb = name + "FluentBuilder"
    setters = []
    for m in inputs:
        for setter, value_t in ((m.name, base_type(m.type)), ("set_" + m.name, field_type(m))):
            setters += ["  %s %s(%s value) && {" % (fb, setter, value_t),
                        "    inner_.set_%s(std::move(value));" % m.name,
                        "    return std::move(*this);",
                        "  }"]
    into_paginator = ["  paginator::%sPaginator into_paginator() && { return paginator::%sPaginator(std::move(handle_), std::move(inner_)); }"
                      % (name, name)] if paged else []
    emit_fluent_builder(h, name, setters, into_paginator)
    h("}  // namespace %s::operation::%s" % (pkg, mod))

    # source
    s = Writer()
    open_operation_source(s, pkg, mod, ["tazu_client_frame/json_errors.hpp", "tazu_client_frame/json_read.hpp"],
                          ["namespace json10 = tazu_client_frame::json10;", "namespace json_errors = tazu_client_frame::json_errors;",
                           "using tazu_client_frame::json10::DeserializeError;", "using tazu_client_frame::json10::JsonObjectWriter;",
                           "using tazu_client_frame::json10::SerializationError;", "using tazu_vorlin_types::Number;"])
    emit_send_definitions(s, name, paged)
    if fallible:
        s("%s ser_%s_input(const %s& input) {" % (body_t, mod, inp))
        s("  std::optional<SerializationError> failed;")
        s("  auto body = json10::object_body([&](JsonObjectWriter& object) {")
        s("    if (auto written = ser_%s_input_input(object, input); !written) failed.emplace(std::move(written.error()));" % mod)
        s("  });")
        s("  if (failed) return std::unexpected(std::move(*failed));")
        s("  return body;")
        s("}\n")
    else:
        s("%s ser_%s_input(const %s& input) {" % (body_t, mod, inp))
        s("  return json10::object_body([&input](JsonObjectWriter& object) { ser_%s_input_input(object, input); });" % mod)
        s("}\n")
    s("// Members in the model's order; absent members write nothing.")
    s("%s ser_%s_input_input(JsonObjectWriter& object, const %s& input) {" % (members_t, mod, inp))
    for m in inputs:
        write_member(s, m, "input")
    if fallible:
        s("  return {};")
    s("}\n")
    s("base_error::Result<%s, %s> de_%s_http_response(std::uint16_t, const Headers& headers, std::string_view body) {" % (out, err, mod))
    s("  %sBuilder builder;" % out)
    if op.get("read_body", True):
        s("  auto read = tazu_client_frame::json::read_object(body, [&builder](std::string_view key, json10::TokenStream& t) -> base_error::Result<bool, DeserializeError> {")
        for m in outputs:
            s('    if (key == "%s") return json10::store(builder, &%sBuilder::set_%s, %s);' % (m.key, out, m.name, reader_expr(m.type)))
        s("    return false;")
        s("  });")
        s("  if (!read) return std::unexpected(%s::unhandled(std::move(read.error())));" % err)
    else:
        s("  (void)body;  // the answer's body is not read")
    s("  if (auto id = json_errors::request_id(headers)) builder.set_request_id(std::string(*id));")
    if correct:
        s("  builder = %s(std::move(builder));" % correct)
    else:
        for m in outputs:
            if m.required:
                s("  if (!builder.get_%s()) builder.set_%s(%s());" % (m.name, m.name, base_type(m.type)))
    s("  auto built = std::move(builder).build();")
    s("  if (!built) return std::unexpected(%s::unhandled(std::move(built.error())));" % err)
    s("  return std::move(*built);")
    s("}\n")
    if correct:
        s("%sOutputBuilder %s(%sOutputBuilder builder) {" % (name, correct, name))
        for m in outputs:
            if m.required:
                s("  if (!builder.get_%s()) builder.set_%s(%s());" % (m.name, m.name, base_type(m.type)))
        s("  return builder;")
        s("}\n")
    branches = []
    for e in model["errors"]:
        branches += ['        if (code == "%s") {' % e["wire"],
                     "          return json10::read_error_record<types::error::%s, %s>(content, meta, &protocol::de_%s_json_err);"
                     % (e["name"], err, snake(e["wire"])),
                     "        }"]
    emit_error_dispatch(s, name, mod, "json_errors::dispatch_error", "DeserializeError", branches)
    s("}  // namespace %s::operation::%s" % (pkg, mod))
    return h.text(), s.text()


def generate(model):
    pkg = model["package"]
    LIST_READERS.clear()
    LIST_READERS.update(model.get("list_readers", {}))
    inc = "include/" + pkg
    types_header, types_source = gen_types(model)
    errors_header, errors_source = gen_errors(model)
    files = [(inc + "/types.hpp", types_header), ("src/types.cpp", types_source),
             (inc + "/types/error.hpp", errors_header), ("src/error.cpp", errors_source)]
    for op in model["operations"]:
        header, source = gen_operation(model, op)
        files += [(inc + "/operation/" + op["module"] + ".hpp", header), ("src/" + op["module"] + ".cpp", source)]
    files.append((inc + "/client.hpp", gen_client(model, exported=True)))
    files.append((inc + "/protocol_serde.hpp", gen_protocol_serde(model)))
    return files


def gen_protocol_serde(model):
    """The request writers under their protocol shapes: per operation its body writer and its
    members' writer, per written shape its members' writer. Each is the operation's or the
    shape's own."""
    pkg = model["package"]
    h = Writer()
    h(HEADER + "#pragma once\n")
    h('#include "%s/types.hpp"' % pkg)
    for op in model["operations"]:
        h('#include "%s/operation/%s.hpp"' % (pkg, op["module"]))
    h("")
    h("namespace %s::protocol_serde {\n" % pkg)
    for op in model["operations"]:
        mod = op["module"]
        h("namespace shape_%s {" % mod)
        h("using operation::%s::ser_%s_input;" % (mod, mod))
        h("}  // namespace shape_%s\n" % mod)
        h("namespace shape_%s_input {" % mod)
        h("using operation::%s::ser_%s_input_input;" % (mod, mod))
        h("}  // namespace shape_%s_input\n" % mod)
    for kind, shape in order_shapes(model):
        if shape.get("write"):
            fn = snake(shape["name"])
            h("namespace shape_%s {" % fn)
            h("using types::ser_%s;" % fn)
            h("}  // namespace shape_%s\n" % fn)
    h("}  // namespace %s::protocol_serde" % pkg)
    return h.text()


if __name__ == "__main__":
    sys.exit(run(__doc__.split("\n")[0], generate))
