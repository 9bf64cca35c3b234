#!/usr/bin/env python3
"""Generates the per-service code of a JSON service client from its service model.

The model (a JSON file committed beside the client) names the package, the service's
exceptions and its operations with their input and output members. The output, written
under --out, is what differs between clients and follows one pattern for all of them:

  include/<package>/types/error.hpp   exception records and their builders
  include/<package>/error_meta.hpp    the client-wide error
  include/<package>/operation/<op>_records.hpp
                                      input and output records with builders and debug forms
                                      (all that code holding an operation's answer needs)
  include/<package>/operation/<op>.hpp, src/<op>.cpp
                                      the records header, the body writer, the response
                                      reader, the operation error with its dispatcher, the
                                      operation type and the fluent builder
  include/<package>/protocol_serde.hpp
                                      per shape, the exception body readers and the
                                      operations' answer readers; the error-metadata reader
                                      (query clients: the input body writers, the answer
                                      readers and the records' writers and readers)
  include/<package>/client.hpp        the client with one entry point per operation
  include/<package>/types/<shape>.hpp, src/types_<shape>.cpp
                                      nested records of outputs ("structures"), with their
                                      builders, debug forms and readers

Model options beside the members:
  "protocol": "query": form-encoded requests and XML answers (query_xml.py);
  "protocol": "json1.1" with "target_prefix": every operation is a POST to "/" with the
      content type "application/x-zorv-json-1.1" and "x-zorv-target" = prefix "." name
      (default: REST-JSON, a POST of "application/json" to the operation's "path");
  "member_order": "model": request members in model order (default: sorted by key);
  "exception_body": "message": exception bodies carry only "message" (default: "error",
      "error_description" and "Message").
Member types: string, list (of text), map (text to text), i32, i64, timestamp_epoch (an
instant as epoch seconds), struct (with "shape", a record of "structures").

Everything the operations share (JSON reading, error-response parsing, the runtime plugins,
`send`) lives in the client frame library; the endpoint rules and the service's constants
are written by hand in the client package (the model names their headers).

Usage: gen_client.py --model model.json (--out DIR | --list)
"""

import sys

import query_xml
from writer import (HEADER, REDACTED, Writer, close_input_builder, emit_error_dispatch, emit_fluent_builder,
                    emit_operation_error, emit_operation_type, emit_output_record, emit_reader_declarations, emit_record,
                    emit_send_definitions, open_operation_header, open_operation_source, open_records_header, records_header_path, run)

STANDARD_EXCEPTION_FIELDS = ["error", "error_description", "message"]


def camel(snake):
    return "".join(p[:1].upper() + p[1:] for p in snake.split("_"))


def cpp_type(member):
    t = member["type"]
    if t == "string":
        return "std::optional<std::string>"
    if t == "list":
        return "std::optional<std::vector<std::string>>"
    if t == "map":
        return "std::optional<std::map<std::string, std::string>>"
    if t == "timestamp_epoch":
        return "std::optional<tazu_vorlin_types::date_time::DateTime>"
    if t == "struct":
        return "std::optional<types::%s>" % member["shape"]
    if t == "i64":
        return "std::int64_t"
    if t == "i32":
        return "std::int32_t"
    raise SystemExit("unknown member type " + t)


def builder_type(member):
    t = member["type"]
    if t in ("i64", "i32"):
        return "std::optional<%s>" % cpp_type(member)
    return cpp_type(member)


# ---- exceptions ----------------------------------------------------------------------

def gen_exceptions(model):
    pkg = model["package"]
    h = Writer()
    h(HEADER + "#pragma once\n")
    h('#include <optional>\n#include <string>\n#include <string_view>\n')
    h('#include "debug_render/debug_render.hpp"\n#include "tazu_client_frame/error.hpp"\n')
    h("namespace %s::types::error {\n" % pkg)
    h("using tazu_vorlin_types::error::metadata::ErrorMetadata;\n")
    for ex in model["exceptions"]:
        name = ex["name"]
        fields = ex.get("fields", STANDARD_EXCEPTION_FIELDS)
        has_builder = ex.get("builder", True)
        if has_builder:
            h("class %sBuilder;" % name)
        h("class %s final : public tazu_vorlin_types::error::ErrorObject {" % name)
        h(" public:")
        h('  static constexpr std::string_view kName = "%s";' % name)
        if "display" in ex:
            h("  // The display head, with the service's own name of the shape.")
            h('  static constexpr std::string_view kDisplayHead = "%s";' % ex["display"])
        if "retry_kind" in ex:
            h("  static constexpr tazu_vorlin_types::retry::ErrorKind kRetryKind = tazu_vorlin_types::retry::ErrorKind::%s;"
              % ex["retry_kind"])
        if has_builder:
            h("  using Builder = %sBuilder;" % name)
            h("  static Builder builder();")
        for f in fields:
            h("  const std::optional<std::string>& %s() const { return %s_; }" % (f, f))
            h("  void set_%s(std::optional<std::string> value) { %s_ = std::move(value); }" % (f, f))
        h("  const ErrorMetadata& meta() const { return meta_; }")
        h("  void set_meta(ErrorMetadata meta) { meta_ = std::move(meta); }")
        h("  bool fmt_display(debug_render::Formatter& f) const override {")
        h("    return tazu_client_frame::write_exception_display(f, %s, message_);" % ("kDisplayHead" if "display" in ex else "kName"))
        h("  }")
        h("  bool fmt_debug(debug_render::Formatter& f) const override {")
        h("    return f.debug_struct(kName)")
        for f in fields:
            h('        .field("%s", %s_)' % (f, f))
        h('        .field("meta", static_cast<const tazu_vorlin_types::error::ErrorObject&>(meta_))')
        h("        .finish();")
        h("  }\n")
        h(" private:")
        for f in fields:
            h("  std::optional<std::string> %s_;" % f)
        h("  ErrorMetadata meta_;")
        h("};\n")
        if has_builder:
            h("class %sBuilder {" % name)
            h(" public:")
            for f in fields:
                h("  %sBuilder %s(std::string value) && {" % (name, f))
                h("    %s_ = std::move(value);" % f)
                h("    return std::move(*this);")
                h("  }")
                h("  void set_%s(std::optional<std::string> value) { %s_ = std::move(value); }" % (f, f))
            h("  // Replaces any metadata set before.")
            h("  %sBuilder meta(ErrorMetadata meta) && {" % name)
            h("    meta_ = std::move(meta);")
            h("    return std::move(*this);")
            h("  }")
            h("  %s build() && {" % name)
            h("    %s out;" % name)
            for f in fields:
                h("    out.set_%s(std::move(%s_));" % (f, f))
            h("    out.set_meta(meta_ ? std::move(*meta_) : ErrorMetadata());")
            h("    return out;")
            h("  }\n")
            h(" private:")
            for f in fields:
                h("  std::optional<std::string> %s_;" % f)
            h("  std::optional<ErrorMetadata> meta_;")
            h("};")
            h("inline %sBuilder %s::builder() { return %sBuilder(); }\n" % (name, name, name))
    h("}  // namespace %s::types::error" % pkg)

    m = Writer()
    m(HEADER + "#pragma once\n")
    m('#include "tazu_client_frame/error.hpp"\n#include "%s/types/error.hpp"\n' % pkg)
    m("namespace %s::error_meta {\n" % pkg)
    m("// Any of the service's exceptions, or an unhandled error; only `Unhandled` has a source.")
    names = ", ".join("types::error::" + ex["name"] for ex in model["exceptions"])
    m("class Error final : public tazu_client_frame::ErrorEnum<false, %s> {" % names)
    m(" public:")
    m("  using ErrorEnum::ErrorEnum;")
    m("};\n")
    m("}  // namespace %s::error_meta" % pkg)
    return h.text(), m.text()


# ---- operations ----------------------------------------------------------------------

def member_declaration(member):
    """A member of a record; integers start at 0."""
    return "%s %s%s" % (cpp_type(member), member["name"], " = 0" if member["type"] in ("i64", "i32") else "")


def debug_field(member, owner):
    if member.get("sensitive"):
        return '.field("%s", debug_render::Quoted{%s})' % (member["name"], REDACTED)
    if member["type"] == "timestamp_epoch":
        return '.field("%s", tazu_client_frame::DebugTime{%s.%s})' % (member["name"], owner, member["name"])
    return '.field("%s", %s.%s)' % (member["name"], owner, member["name"])


def gen_operation(model, op):
    pkg = model["package"]
    name = op["name"]
    mod = op["module"]
    inp = name + "Input"
    out = name + "Output"
    err = name + "Error"
    h = Writer()
    open_operation_header(
        h, pkg, mod, ["base_error/result.hpp", "cstdint", "map", "optional", "string", "string_view", "vector"],
        [records_header_path(pkg, mod), model["endpoint_header"], model["service_header"], pkg + "/types/error.hpp"]
        + ["tazu_client_frame/error.hpp", "tazu_client_frame/operation.hpp",
           "tazu_vorlin_json/serialize.hpp", "tazu_vorlin_runtime_api/http/headers.hpp", "tazu_vorlin_types/body.hpp"],
        [])
    r = Writer()
    open_records_header(r, model, mod, ["cstdint", "map", "optional", "string", "utility", "vector"])

    # input record and builder
    r("class %sBuilder;\n" % inp)
    emit_record(r, inp, ["%s %s" % (cpp_type(mbr), mbr["name"]) for mbr in op["input"]],
                [debug_field(mbr, "v") for mbr in op["input"]], after=["static %sBuilder builder();" % inp])
    r("class %sBuilder {" % inp)
    r(" public:")
    for mbr in op["input"]:
        n = mbr["name"]
        if mbr["type"] == "list":
            r("  // Appends one item.")
            r("  %sBuilder %s(std::string item) && {" % (inp, n))
            r("    if (!inner_.%s) inner_.%s.emplace();" % (n, n))
            r("    inner_.%s->push_back(std::move(item));" % n)
            r("    return std::move(*this);")
            r("  }")
            r("  void set_%s(std::optional<std::vector<std::string>> value) { inner_.%s = std::move(value); }" % (n, n))
        elif mbr["type"] == "map":
            r("  // Adds one entry, replacing an earlier value of the key.")
            r("  %sBuilder %s(std::string key, std::string value) && {" % (inp, n))
            r("    if (!inner_.%s) inner_.%s.emplace();" % (n, n))
            r("    inner_.%s->insert_or_assign(std::move(key), std::move(value));" % n)
            r("    return std::move(*this);")
            r("  }")
            r("  void set_%s(%s value) { inner_.%s = std::move(value); }" % (n, cpp_type(mbr), n))
        else:
            r("  %sBuilder %s(std::string value) && {" % (inp, n))
            r("    inner_.%s = std::move(value);" % n)
            r("    return std::move(*this);")
            r("  }")
            r("  void set_%s(std::optional<std::string> value) { inner_.%s = std::move(value); }" % (n, n))
        r("  const %s& get_%s() const { return inner_.%s; }" % (cpp_type(mbr), n, n))
    close_input_builder(r, inp)

    # output record and builder
    emit_output_record(r, out, [member_declaration(mbr) for mbr in op["output"]],
                       [debug_field(mbr, "v") for mbr in op["output"]])
    r("class %sBuilder {" % out)
    r(" public:")
    for mbr in op["output"]:
        r("  void set_%s(%s value) { %s_ = std::move(value); }" % (mbr["name"], builder_type(mbr), mbr["name"]))
    r("  void set_request_id(std::optional<std::string> value) { _request_id_ = std::move(value); }")
    r("  // Absent integers become 0.")
    r("  %s build() && {" % out)
    r("    %s out;" % out)
    for mbr in op["output"]:
        n = mbr["name"]
        if mbr["type"] in ("i64", "i32"):
            r("    out.%s = %s_.value_or(0);" % (n, n))
        else:
            r("    out.%s = std::move(%s_);" % (n, n))
    r("    out._request_id = std::move(_request_id_);")
    r("    return out;")
    r("  }\n")
    r(" private:")
    for mbr in op["output"]:
        r("  %s %s_;" % (builder_type(mbr), mbr["name"]))
    r("  std::optional<std::string> _request_id_;")
    r("};\n")

    r("}  // namespace %s::operation::%s" % (pkg, mod))

    emit_operation_error(h, name, op["errors"])

    # protocol functions
    if op.get("method") == "GET":
        h("// The GET of the operation: its path, the query members (each required and non-empty) and")
        h("// the header members (refused when they cannot be a header value).")
        h("[[nodiscard]] base_error::Result<tazu_vorlin_runtime_api::http::request::Request, tazu_vorlin_types::error::BoxError>")
        h("ser_%s_request(const %s& input, const tazu_vorlin_types::config_bag::ConfigBag& bag);" % (mod, inp))
        if any(m.get("location") == "header" for m in op["input"]):
            h("// The header members added to `request` (refused when they cannot be a header value).")
            h("[[nodiscard]] base_error::Result<tazu_vorlin_runtime_api::http::request::Request, tazu_vorlin_types::error::BoxError>")
            h("ser_%s_headers(const %s& input, tazu_vorlin_runtime_api::http::request::Request request);" % (mod, inp))
    else:
        h("tazu_vorlin_types::body::SdkBody ser_%s_input(const %s& input);" % (mod, inp))
        h("void ser_%s_input_input(tazu_vorlin_json::serialize::JsonObjectWriter& object, const %s& input);" % (mod, inp))
    emit_reader_declarations(h, name, mod)

    # operation type
    if op.get("method") == "GET":
        serializers = [
            "  static base_error::Result<tazu_vorlin_runtime_api::http::request::Request, tazu_vorlin_types::error::BoxError> serialize_request(",
            "      const Input& input, const tazu_vorlin_types::config_bag::ConfigBag& bag) {",
            "    return ser_%s_request(input, bag);" % mod,
            "  }"]
    else:
        serializers = ["  static tazu_vorlin_types::body::SdkBody serialize_body(const Input& input) { return ser_%s_input(input); }" % mod]
    if model.get("protocol") == "json1.1":
        serializers += [
            "  static base_error::Result<tazu_vorlin_runtime_api::http::request::Request, tazu_vorlin_types::error::BoxError> serialize_request(",
            "      const Input& input, const tazu_vorlin_types::config_bag::ConfigBag& bag) {",
            '    return tazu_client_frame::protocol_request("POST", "/", {{"content-type", "application/x-zorv-json-1.1"},',
            '                                                             {"x-zorv-target", "%s.%s"}},' % (model["target_prefix"], name),
            "                                               serialize_body(input), bag);",
            "  }"]
    emit_operation_type(h, pkg, op, ['static constexpr std::string_view kPath = "%s";' % op["path"]],
                        "config::endpoint::EndpointParamsInterceptor", serializers)

    # fluent builder
    fb = name + "FluentBuilder"
    setters = []
    for mbr in op["input"]:
        n = mbr["name"]
        if mbr["type"] == "map":
            setters += ["  %s %s(std::string key, std::string value) && {" % (fb, n),
                        "    inner_ = std::move(inner_).%s(std::move(key), std::move(value));" % n]
        else:
            setters += ["  %s %s(std::string value) && {" % (fb, n),
                        "    inner_ = std::move(inner_).%s(std::move(value));" % n]
        setters += ["    return std::move(*this);", "  }"]
    emit_fluent_builder(h, name, setters)
    h("}  // namespace %s::operation::%s" % (pkg, mod))

    # source
    s = Writer()
    open_operation_source(s, pkg, mod,
                          ["tazu_client_frame/json_errors.hpp", "tazu_client_frame/header_value.hpp", "tazu_client_frame/json_read.hpp",
                           "tazu_vorlin_types/error/operation.hpp", "tazu_vorlin_types/percent_encoding.hpp"],
                          ["namespace json = tazu_client_frame::json;", "namespace json_errors = tazu_client_frame::json_errors;",
                           "using tazu_vorlin_json::deserialize::DeserializeError;"])
    emit_send_definitions(s, name)
    if op.get("method") == "GET":
        gen_get_request(op, s)
    else:
        gen_json_body(model, op, s)
    gen_response_reader(op, s)
    gen_error_reader(model, op, s)
    s("}  // namespace %s::operation::%s" % (pkg, mod))
    return h.text(), s.text(), r.text()


def gen_get_request(op, s):
    mod = op["module"]
    s("base_error::Result<tazu_vorlin_runtime_api::http::request::Request, tazu_vorlin_types::error::BoxError>")
    s("ser_%s_request(const %sInput& input, const tazu_vorlin_types::config_bag::ConfigBag& bag) {" % (mod, op["name"]))
    s("  using tazu_vorlin_types::error::operation::BuildError;")
    s('  std::string target = "%s";' % op["path"])
    s("  char separator = '?';")
    for m in op["input"]:
        if m.get("location") != "query":
            continue
        n = m["name"]
        s("  if (!input.%s || input.%s->empty()) {" % (n, n))
        s('    return std::unexpected(tazu_vorlin_types::error::box_error(BuildError::missing_field("%s", "cannot be empty or unset")));' % n)
        s("  }")
        s("  target.push_back(separator);")
        s('  target.append("%s=");' % m["key"])
        s("  tazu_vorlin_types::percent_encoding::encode_into(target, *input.%s);" % n)
        s("  separator = '&';")
    s("  (void)separator;")
    s('  auto request = tazu_client_frame::protocol_request("GET", target, {}, tazu_vorlin_types::body::SdkBody::empty(), bag);')
    headers = [m for m in op["input"] if m.get("location") == "header"]
    if headers:
        s("  if (!request) return request;")
        s("  return ser_%s_headers(input, std::move(*request));" % mod)
    else:
        s("  return request;")
    s("}\n")
    if not headers:
        return
    s("base_error::Result<tazu_vorlin_runtime_api::http::request::Request, tazu_vorlin_types::error::BoxError>")
    s("ser_%s_headers(const %sInput& input, tazu_vorlin_runtime_api::http::request::Request request) {" % (mod, op["name"]))
    s("  using tazu_vorlin_types::error::operation::BuildError;")
    for m in headers:
        n = m["name"]
        shown = "`*** Sensitive Data Redacted ***`" if m.get("sensitive") else "the value"
        s("  // A value the header map refuses (bytes that are no UTF-8) is refused the same way.")
        s("  if (input.%s && (!tazu_client_frame::usable_header_value(*input.%s) ||" % (n, n))
        s('                   !request.headers_mut().insert("%s", *input.%s))) {' % (m["key"], n))
        s("    return std::unexpected(tazu_vorlin_types::error::box_error(BuildError::invalid_field(")
        s('        "%s", "%s cannot be used as a header value: failed to parse header value")));' % (n, shown))
        s("  }")
    s("  return request;")
    s("}\n")


def gen_json_body(model, op, s):
    mod = op["module"]
    inp = op["name"] + "Input"
    s("tazu_vorlin_types::body::SdkBody ser_%s_input(const %s& input) {" % (mod, inp))
    s("  std::string out;")
    s("  tazu_vorlin_json::serialize::JsonObjectWriter object(out);")
    s("  ser_%s_input_input(object, input);" % mod)
    s("  object.finish();")
    s("  return tazu_vorlin_types::body::SdkBody::from_text(std::move(out));")
    s("}\n")
    if model.get("member_order") == "model":
        members = op["input"]
        s("// Members in the model's order.")
    else:
        members = sorted(op["input"], key=lambda m: m["key"])
        s("// Members in the order of their keys.")
    s("void ser_%s_input_input(tazu_vorlin_json::serialize::JsonObjectWriter& object, const %s& input) {" % (mod, inp))
    for mbr in members:
        n = mbr["name"]
        if mbr["type"] == "map":
            s("  if (input.%s) {" % n)
            s('    auto map = object.key("%s").start_object();' % mbr["key"])
            s("    for (const auto& [key, value] : *input.%s) map.key(key).string(value);" % n)
            s("    map.finish();")
            s("  }")
        elif mbr["type"] == "list":
            s("  if (input.%s) {" % n)
            s('    auto array = object.key("%s").start_array();' % mbr["key"])
            s("    for (const auto& item : *input.%s) array.value().string(item);" % n)
            s("    array.finish();")
            s("  }")
        else:
            s('  if (input.%s) object.key("%s").string(*input.%s);' % (n, mbr["key"], n))
    s("}\n")


def gen_response_reader(op, s):
    mod = op["module"]
    out = op["name"] + "Output"
    err = op["name"] + "Error"
    s("base_error::Result<%s, %s> de_%s_http_response(std::uint16_t, const Headers& headers, std::string_view body) {" % (out, err, mod))
    s("  %sBuilder builder;" % out)
    s("  auto read = json::read_object(body, [&builder](std::string_view key, json::TokenStream& tokens) -> base_error::Result<bool, DeserializeError> {")
    for mbr in op["output"]:
        n = mbr["name"]
        s('    if (key == "%s") {' % mbr["key"])
        s("      " + read_value(mbr))
        s("      if (!value) return std::unexpected(std::move(value.error()));")
        s("      builder.set_%s(std::move(*value));" % n)
        s("      return true;")
        s("    }")
    s("    return false;")
    s("  });")
    s("  if (!read) return std::unexpected(%s::unhandled(std::move(read.error())));" % err)
    s("  if (auto id = json_errors::request_id(headers)) builder.set_request_id(std::string(*id));")
    s("  return std::move(builder).build();")
    s("}\n")


def read_value(mbr):
    """The statement that reads one member's value from `tokens` into `value`."""
    t = mbr["type"]
    if t == "string":
        return "auto value = json::token_to_str(tokens.next());"
    if t == "i64":
        return "auto value = json::read_i64(tokens);"
    if t == "i32":
        return "auto value = json::read_i32(tokens);"
    if t == "timestamp_epoch":
        return ("auto value = tazu_vorlin_json::deserialize::expect_timestamp_or_null(tokens.next(), "
                "tazu_vorlin_types::date_time::TimestampFormat::EpochSeconds);")
    if t == "struct":
        return "auto value = types::de_%s(tokens);" % snake(mbr["shape"])
    raise SystemExit("cannot read member type " + t)


def snake(name):
    out = ""
    for i, c in enumerate(name):
        if c.isupper() and i > 0:
            out += "_"
        out += c.lower()
    return out


def gen_error_reader(model, op, s):
    mod = op["module"]
    err = op["name"] + "Error"
    reader = "read_message_exception" if model.get("exception_body") == "message" else "read_exception"
    emit_error_dispatch(s, op["name"], mod, "json_errors::dispatch_error", "DeserializeError",
                        ['        if (code == "%s") return json_errors::%s<types::error::%s, %s>(content, meta);' % (e, reader, e, err)
                         for e in op["errors"]])


def gen_protocol_serde(model):
    """The protocol module of a JSON client under the names its callers use: per shape, the
    body reader of each exception an operation declares and the answer readers of each
    operation; and the error-metadata reader of the client's `json_errors`. Each is the
    shared reader of the client frame or the operation's own."""
    pkg = model["package"]
    body_reader = "read_message_body" if model.get("exception_body") == "message" else "read_exception_body"
    declared = {e for op in model["operations"] for e in op["errors"]}
    h = Writer()
    h(HEADER + "#pragma once\n")
    h("#include <string_view>\n")
    h('#include "tazu_client_frame/json_errors.hpp"')
    h('#include "%s/types/error.hpp"' % pkg)
    for op in model["operations"]:
        h('#include "%s/operation/%s.hpp"' % (pkg, op["module"]))
    h("")
    h("namespace %s::json_errors {\n" % pkg)
    h("using tazu_client_frame::json_errors::parse_error_metadata;")
    h("using tazu_client_frame::json_errors::parse_http_error_metadata;")
    h("using tazu_client_frame::json_errors::trim_error_code;\n")
    h("}  // namespace %s::json_errors\n" % pkg)
    h("namespace %s::protocol_serde {\n" % pkg)
    for ex in model["exceptions"]:
        name = ex["name"]
        if name not in declared or not ex.get("builder", True):
            continue
        fn = snake(name)
        h("namespace shape_%s {" % fn)
        h("// The exception's own members of an error body, read into the builder.")
        h("[[nodiscard]] inline base_error::Result<types::error::%sBuilder, tazu_client_frame::json_errors::DeserializeError>" % name)
        h("de_%s_json_err(std::string_view value, types::error::%sBuilder builder) {" % (fn, name))
        h("  return tazu_client_frame::json_errors::%s(value, std::move(builder));" % body_reader)
        h("}")
        h("}  // namespace shape_%s\n" % fn)
    for op in model["operations"]:
        mod = op["module"]
        h("namespace shape_%s {" % mod)
        if model.get("error_dispatch_result"):
            # The service's own name of the dispatcher answers the operation's result type,
            # which always holds the error; the operation's reader keeps the bare error.
            o = "operation::%s::%s" % (mod, op["name"])
            h("[[nodiscard]] inline base_error::Result<%sOutput, %sError> de_%s_http_error(" % (o, o, mod))
            h("    std::uint16_t status, const operation::%s::Headers& headers, std::string_view body) {" % mod)
            h("  return base_error::Result<%sOutput, %sError>(" % (o, o))
            h("      std::unexpect, operation::%s::de_%s_http_error(status, headers, body));" % (mod, mod))
            h("}")
        else:
            h("using operation::%s::de_%s_http_error;" % (mod, mod))
        h("using operation::%s::de_%s_http_response;" % (mod, mod))
        if op.get("method") == "GET" and any(m.get("location") == "header" for m in op["input"]):
            h("using operation::%s::ser_%s_headers;" % (mod, mod))
        h("}  // namespace shape_%s\n" % mod)
    h("}  // namespace %s::protocol_serde" % pkg)
    return h.text()


def gen_structure(model, st):
    """A nested record of outputs: the record, its builder, its debug form and its reader."""
    pkg = model["package"]
    name = st["name"]
    mod = st["module"]
    h = Writer()
    h(HEADER + "#pragma once\n")
    h("#include <base_error/result.hpp>\n#include <optional>\n#include <string>\n")
    h('#include "debug_render/debug_render.hpp"')
    h('#include "tazu_client_frame/json_read.hpp"')
    h('#include "tazu_client_frame/records.hpp"')
    h('#include "tazu_vorlin_types/date_time.hpp"\n')
    h("namespace %s::types {\n" % pkg)
    h("class %sBuilder;\n" % name)
    emit_record(h, name, [member_declaration(mbr) for mbr in st["members"]], [debug_field(mbr, "v") for mbr in st["members"]],
                after=["static %sBuilder builder();" % name])
    h("class %sBuilder {" % name)
    h(" public:")
    for mbr in st["members"]:
        n = mbr["name"]
        if mbr["type"] in ("i64", "i32"):
            h("  %sBuilder %s(%s value) && {" % (name, n, cpp_type(mbr)))
            h("    inner_.%s = value;" % n)
            h("    return std::move(*this);")
            h("  }")
            h("  // Absent reads as 0.")
            h("  void set_%s(%s value) { inner_.%s = value.value_or(0); }" % (n, builder_type(mbr), n))
            continue
        h("  %sBuilder %s(%s value) && {" % (name, n, cpp_type(mbr)[len("std::optional<"):-1]))
        h("    inner_.%s = std::move(value);" % n)
        h("    return std::move(*this);")
        h("  }")
        h("  void set_%s(%s value) { inner_.%s = std::move(value); }" % (n, cpp_type(mbr), n))
    h("  %s build() && { return std::move(inner_); }\n" % name)
    h(" private:")
    h("  %s inner_;" % name)
    h("};")
    h("inline %sBuilder %s::builder() { return %sBuilder(); }\n" % (name, name, name))
    h("// The record (an object) or its absence (null); other members are skipped whole.")
    h("[[nodiscard]] base_error::Result<std::optional<%s>, tazu_vorlin_json::deserialize::DeserializeError> de_%s(" % (name, mod))
    h("    tazu_vorlin_json::deserialize::TokenStream& tokens);\n")
    h("}  // namespace %s::types" % pkg)

    c = Writer()
    c(HEADER)
    c('#include "%s/types/%s.hpp"\n' % (pkg, mod))
    for other in model.get("structures", []):
        if other is not st:
            c('#include "%s/types/%s.hpp"' % (pkg, other["module"]))
    c("namespace %s::types {\n" % pkg)
    c("namespace json = tazu_client_frame::json;")
    c("using tazu_vorlin_json::deserialize::DeserializeError;")
    c("using tazu_vorlin_json::deserialize::Token;\n")
    c("base_error::Result<std::optional<%s>, DeserializeError> de_%s(json::TokenStream& tokens) {" % (name, mod))
    c("  json::TokenResult first = tokens.next();")
    c("  if (first && !*first) return std::unexpected(std::move(first->error()));")
    c("  if (first && (*first)->kind == Token::Kind::ValueNull) return std::nullopt;")
    c("  if (!first || (*first)->kind != Token::Kind::StartObject) {")
    c('    return std::unexpected(DeserializeError::custom("expected start object or null"));')
    c("  }")
    c("  %sBuilder builder;" % name)
    c("  for (;;) {")
    c("    auto key = json::detail::next_key(tokens);")
    c("    if (!key) return std::unexpected(std::move(key.error()));")
    c("    if (!*key) break;")
    c("    const std::string_view name = **key;")
    for mbr in st["members"]:
        c('    if (name == "%s") {' % mbr["key"])
        c("      " + read_value(mbr))
        c("      if (!value) return std::unexpected(std::move(value.error()));")
        c("      builder.set_%s(std::move(*value));" % mbr["name"])
        c("      continue;")
        c("    }")
    c("    if (auto skipped = tazu_vorlin_json::deserialize::skip_inner(0, tokens); !skipped) {")
    c("      return std::unexpected(std::move(skipped.error()));")
    c("    }")
    c("  }")
    c("  return std::move(builder).build();")
    c("}\n")
    c("}  // namespace %s::types" % pkg)
    return h.text(), c.text()


def gen_client(model, exported=False):
    """The client header; `exported` also names the client in the package's namespace."""
    pkg = model["package"]
    h = Writer()
    h(HEADER + "#pragma once\n")
    h("#include <base_error/result.hpp>\n")
    h('#include "tazu_client_frame/client.hpp"')
    if exported:
        h('#include "tazu_client_frame/json10.hpp"')
    for op in model["operations"]:
        h('#include "%s/operation/%s.hpp"' % (pkg, op["module"]))
    h("\nnamespace %s::client {\n" % pkg)
    h("// The client: one shared configuration and plugin list, used by every copy and call.")
    h("class Client {")
    h(" public:")
    h("  // Refuses a configuration without a behaviour version or one that fails validation.")
    h("  [[nodiscard]] static base_error::Result<Client, tazu_client_frame::ConstructionError> from_conf(tazu_client_frame::Config conf) {")
    h("    auto handle = tazu_client_frame::client_from_conf(std::move(conf));")
    h("    if (!handle) return std::unexpected(std::move(handle.error()));")
    h("    return Client(std::move(*handle));")
    h("  }")
    for op in model["operations"]:
        mod = op["module"]
        fb = "operation::%s::builders::%sFluentBuilder" % (mod, op["name"])
        h("  %s %s() const { return %s(handle_); }" % (fb, mod, fb))
    h("  const tazu_client_frame::Config& config() const { return handle_->conf; }")
    h("  const tazu_client_frame::SharedHandle& handle() const { return handle_; }")
    h("  // Client { handle: Handle { conf, runtime_plugins } }")
    h("  friend bool debug_fmt(debug_render::Formatter& f, const Client& c) {")
    h('    return f.debug_struct("Client").field("handle", *c.handle_).finish();')
    h("  }\n")
    h(" private:")
    h("  explicit Client(tazu_client_frame::SharedHandle handle) : handle_(std::move(handle)) {}")
    h("  tazu_client_frame::SharedHandle handle_;")
    h("};\n")
    h("}  // namespace %s::client" % pkg)
    if exported:
        h("\nnamespace %s {" % pkg)
        h("using client::Client;")
        h("}  // namespace %s" % pkg)
    h("\n// The client frame's shared pieces under the package's own module names.")
    h("namespace %s::serialization_settings {" % pkg)
    h("using tazu_client_frame::HeaderSerializationSettings;")
    h("}  // namespace %s::serialization_settings" % pkg)
    if exported:
        h("namespace %s::idempotency_token {" % pkg)
        h("using tazu_client_frame::json10::IdempotencyTokenProvider;")
        h("}  // namespace %s::idempotency_token" % pkg)
        h("namespace %s::client_idempotency_token {" % pkg)
        h("using tazu_client_frame::json10::IdempotencyTokenInterceptor;")
        h("using tazu_client_frame::json10::IdempotencyTokenRuntimePlugin;")
        h("}  // namespace %s::client_idempotency_token" % pkg)
    return h.text()


def generate(model):
    pkg = model["package"]
    inc = "include/" + pkg
    exceptions, error_meta = gen_exceptions(model)
    files = [(inc + "/types/error.hpp", exceptions), (inc + "/error_meta.hpp", error_meta)]
    query = model.get("protocol") == "query"
    for st in model.get("structures", []):
        header, source = query_xml.gen_structure(model, st) if query else gen_structure(model, st)
        files += [(inc + "/types/" + st["module"] + ".hpp", header), ("src/types_" + st["module"] + ".cpp", source)]
    for op in model["operations"]:
        header, source, records = query_xml.gen_operation(model, op) if query else gen_operation(model, op)
        files += [(inc + "/operation/" + op["module"] + ".hpp", header), ("src/" + op["module"] + ".cpp", source),
                  ("include/" + records_header_path(pkg, op["module"]), records)]
    files.append((inc + "/protocol_serde.hpp", query_xml.gen_protocol_serde(model) if query else gen_protocol_serde(model)))
    files.append((inc + "/client.hpp", gen_client(model)))
    return files


if __name__ == "__main__":
    sys.exit(run(__doc__.split("\n")[0], generate))
