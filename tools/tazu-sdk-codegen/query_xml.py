"""Operations and records of query-protocol clients: form-encoded POST bodies written with
the query writer, XML success documents read strictly into outputs and nested records, and
wrapped XML errors dispatched to the operations' exceptions.

Used by gen_client.py for models whose "protocol" is "query". Beside the common model
entries such a model names "api_version" (the body's Version), "integer_shape" and
"timestamp_shape" (the service's shape ids quoted in read errors), each exception's service
"code" where it differs from its name, and per operation "auth" ("sigv4" for signed ones).

Member types: string, i32, list (of text), struct_list (records of "shape"), struct (a
record of "shape"), timestamp (RFC 3339, offsets accepted), required_string. A structure
with "required": true has plain members, and its builder refuses one that is missing.
"""

from writer import (HEADER, REDACTED, Writer, close_input_builder, emit_error_dispatch, emit_fluent_builder,
                    emit_operation_error, emit_operation_type, emit_output_record, emit_reader_declarations, emit_record,
                    emit_send_definitions, open_operation_header, open_operation_source, open_records_header, records_header_path)


def is_required(st):
    return st.get("required", False)


def field_type(member, required=False):
    t = member["type"]
    base = {
        "string": "std::string",
        "required_string": "std::string",
        "i32": "std::int32_t",
        "timestamp": "tazu_vorlin_types::date_time::DateTime",
        "list": "std::vector<std::string>",
    }.get(t)
    if t in ("struct_list",):
        base = "std::vector<types::%s>" % member["shape"]
    if t == "struct":
        base = "types::%s" % member["shape"]
    if base is None:
        raise SystemExit("unknown member type " + t)
    if required or t == "required_string":
        return base
    return "std::optional<%s>" % base


def value_type(member):
    return field_type(member, required=True)


def debug_field(member, owner):
    if member.get("sensitive"):
        return '.field("%s", debug_render::Quoted{%s})' % (member["name"], REDACTED)
    if member["type"] == "timestamp":
        return '.field("%s", tazu_client_frame::DebugTime{%s.%s})' % (member["name"], owner, member["name"])
    return '.field("%s", %s.%s)' % (member["name"], owner, member["name"])


# ---- writing ------------------------------------------------------------------------------

def write_member(s, member, owner, writer, indent="  "):
    """Statements that write one present member under `writer` (a QueryWriter or value writer)."""
    n = member["name"]
    t = member["type"]
    access = "%s.%s" % (owner, n)
    key_call = '%s.key("%s")' % (writer, member["key"]) if writer == "writer" else '%s.nested("%s")' % (writer, member["key"])
    if t == "required_string":
        s('%s%s.string(%s);' % (indent, key_call, access))
        return
    s("%sif (%s) {" % (indent, access))
    if t == "string":
        s("%s  %s.string(*%s);" % (indent, key_call, access))
    elif t == "i32":
        s("%s  %s.string(std::to_string(*%s));" % (indent, key_call, access))
    elif t in ("list", "struct_list"):
        s("%s  auto list = %s.start_list(false, std::nullopt);" % (indent, key_call))
        s("%s  for (const auto& item : *%s) {" % (indent, access))
        if t == "list":
            s("%s    list.entry().string(item);" % indent)
        else:
            s("%s    types::ser_%s(list.entry(), item);" % (indent, snake(member["shape"])))
        s("%s  }" % indent)
        s("%s  list.finish();" % indent)
    else:
        raise SystemExit("cannot write member type " + t)
    s("%s}" % indent)


def snake(name):
    out = ""
    for i, c in enumerate(name):
        if c.isupper() and i > 0 and not name[i - 1].isupper():
            out += "_"
        out += c.lower()
    return out


# ---- reading ------------------------------------------------------------------------------

def read_member(s, model, member, target, indent):
    """Statements that read the element `child` into `target`'s setter."""
    t = member["type"]
    if t in ("string", "required_string"):
        s("%sauto value = xml::text(child);" % indent)
    elif t == "i32":
        s('%sauto value = xml::i32(child, "%s");' % (indent, model["integer_shape"]))
    elif t == "timestamp":
        s('%sauto value = xml::date_time(child, "%s");' % (indent, model["timestamp_shape"]))
    elif t == "struct":
        s("%sauto value = types::de_%s(doc, child);" % (indent, snake(member["shape"])))
    else:
        raise SystemExit("cannot read member type " + t)
    s("%sif (!value) return std::unexpected(std::move(value.error()));" % indent)
    s("%s%s.set_%s(std::move(*value));" % (indent, target, member["name"]))


def read_children(s, model, members, target):
    for i, member in enumerate(members):
        s('    %sif (child.start_el().matches("%s")) {' % ("" if i == 0 else "} else ", member["key"]))
        read_member(s, model, member, target, "      ")
    if members:
        s("    }")


# ---- records ------------------------------------------------------------------------------

def gen_structure(model, st):
    pkg = model["package"]
    name = st["name"]
    mod = st["module"]
    required = is_required(st)
    h = Writer()
    h(HEADER + "#pragma once\n")
    h("#include <base_error/result.hpp>\n#include <cstdint>\n#include <optional>\n#include <string>\n#include <vector>\n")
    h('#include "debug_render/debug_render.hpp"')
    h('#include "tazu_client_frame/records.hpp"')
    h('#include "tazu_client_frame/xml_read.hpp"')
    h('#include "tazu_vorlin_query/query.hpp"')
    h('#include "tazu_vorlin_types/date_time.hpp"')
    h('#include "tazu_vorlin_types/error/operation.hpp"')
    for other in st.get("uses", []):
        h('#include "%s/types/%s.hpp"' % (pkg, other))
    h("\nnamespace %s::types {\n" % pkg)
    h("class %sBuilder;\n" % name)
    emit_record(h, name, ["%s %s" % (field_type(m, required), m["name"]) for m in st["members"]],
                ['.field("%s", debug_render::Verbatim{v.%s.to_string()})' % (m["name"], m["name"])
                 if required and m["type"] == "timestamp" and not m.get("sensitive") else debug_field(m, "v")
                 for m in st["members"]],
                after=["static %sBuilder builder();" % name, "friend bool operator==(const %s&, const %s&) = default;" % (name, name)])
    h("class %sBuilder {" % name)
    h(" public:")
    for m in st["members"]:
        n = m["name"]
        h("  %sBuilder %s(%s value) && {" % (name, n, value_type(m)))
        h("    %s_ = std::move(value);" % n)
        h("    return std::move(*this);")
        h("  }")
        h("  void set_%s(%s value) { %s_ = std::move(value); }" % (n, field_type(m) if not required else "std::optional<%s>" % value_type(m), n))
        h("  const %s& get_%s() const { return %s_; }" % (field_type(m) if not required else "std::optional<%s>" % value_type(m), n, n))
    if required:
        h("  // Every member is required; the first one missing, in member order, is reported.")
        h("  [[nodiscard]] base_error::Result<%s, tazu_vorlin_types::error::operation::BuildError> build() && {" % name)
        for m in st["members"]:
            n = m["name"]
            h("    if (!%s_) {" % n)
            h("      return std::unexpected(tazu_vorlin_types::error::operation::BuildError::missing_field(")
            h('          "%s", "%s was not specified but it is required when building %s"));' % (n, n, name))
            h("    }")
        h("    return %s{%s};" % (name, ", ".join("std::move(*%s_)" % m["name"] for m in st["members"])))
        h("  }\n")
    else:
        h("  %s build() && {" % name)
        h("    return %s{%s};" % (name, ", ".join("std::move(%s_)" % m["name"] for m in st["members"])))
        h("  }\n")
    h(" private:")
    for m in st["members"]:
        h("  %s %s_;" % (field_type(m) if not required else "std::optional<%s>" % value_type(m), m["name"]))
    h("};")
    h("inline %sBuilder %s::builder() { return %sBuilder(); }\n" % (name, name, name))
    if st.get("input"):
        h("// Writes the present members under the writer's key.")
        h("void ser_%s(tazu_vorlin_query::QueryValueWriter entry, const %s& value);\n" % (mod, name))
    else:
        h("// Reads the element's direct children; other elements are skipped whole.")
        h("[[nodiscard]] base_error::Result<%s, tazu_vorlin_xml::decode::XmlDecodeError> de_%s(" % (name, mod))
        h("    tazu_vorlin_xml::decode::Document& doc, tazu_vorlin_xml::decode::ScopedDecoder& element);\n")
    h("}  // namespace %s::types" % pkg)

    c = Writer()
    c(HEADER)
    c('#include "%s/types/%s.hpp"\n' % (pkg, mod))
    c("namespace %s::types {\n" % pkg)
    if st.get("input"):
        c("void ser_%s(tazu_vorlin_query::QueryValueWriter entry, const %s& value) {" % (mod, name))
        for m in st["members"]:
            write_member(c, m, "value", "entry")
        c("}\n")
    else:
        c("namespace xml = tazu_client_frame::xml;\n")
        c("base_error::Result<%s, xml::XmlDecodeError> de_%s(xml::Document& doc, xml::ScopedDecoder& element) {" % (name, mod))
        c("  %sBuilder builder;" % name)
        c("  for (;;) {")
        c("    auto next = xml::next_child(doc, element);")
        c("    if (!next) return std::unexpected(std::move(next.error()));")
        c("    if (!*next) break;")
        c("    xml::ScopedDecoder& child = **next;")
        read_children(c, model, st["members"], "builder")
        c("    if (auto rest = xml::finish(child); !rest) return std::unexpected(std::move(rest.error()));")
        c("  }")
        if required:
            c("  // What the element lacked reads as empty, or as the epoch.")
            for m in st["members"]:
                default = "tazu_vorlin_types::date_time::DateTime::from_secs(0)" if m["type"] == "timestamp" else "std::string()"
                c("  if (!builder.get_%s()) builder.set_%s(%s);" % (m["name"], m["name"], default))
            c("  auto built = std::move(builder).build();")
            c('  if (!built) return std::unexpected(xml::XmlDecodeError::custom("missing field"));')
            c("  return std::move(*built);")
        else:
            c("  return std::move(builder).build();")
        c("}\n")
    c("}  // namespace %s::types" % pkg)
    return h.text(), c.text()


def gen_protocol_serde(model):
    """The protocol module of a query client under the names its callers use, one namespace
    per shape: the body writer of each operation's input, the answer readers of each
    operation, and the writer or reader of each record. Each is the operation's or the
    record's own."""
    pkg = model["package"]
    h = Writer()
    h(HEADER + "#pragma once\n")
    for op in model["operations"]:
        h('#include "%s/operation/%s.hpp"' % (pkg, op["module"]))
    for st in model.get("structures", []):
        h('#include "%s/types/%s.hpp"' % (pkg, st["module"]))
    h('#include "%s/types/error.hpp"' % pkg)
    h('#include "tazu_client_frame/xml_read.hpp"')
    h("")
    h("namespace %s::protocol_serde {\n" % pkg)
    for e in model["exceptions"]:
        mod, b = snake(e["name"]), "types::error::%sBuilder" % e["name"]
        h("namespace shape_%s {" % mod)
        h("// The exception's own members of an error body, read into the builder.")
        h("[[nodiscard]] inline base_error::Result<%s, tazu_client_frame::xml::XmlDecodeError>" % b)
        h("de_%s_xml_err(std::string_view value, %s builder) {" % (mod, b))
        h("  return tazu_client_frame::xml::read_exception_members(value, std::move(builder));")
        h("}")
        h("}  // namespace shape_%s\n" % mod)
    for op in model["operations"]:
        mod, inp = op["module"], op["name"] + "Input"
        h("namespace shape_%s_input {" % mod)
        h("// The query body of the input.")
        h("inline tazu_vorlin_types::body::SdkBody ser_%s_input_input_input(const operation::%s::%s& input) {"
          % (mod, mod, inp))
        h("  return operation::%s::ser_%s_input(input);" % (mod, mod))
        h("}")
        h("}  // namespace shape_%s_input\n" % mod)
        h("namespace shape_%s {" % mod)
        h("using operation::%s::de_%s_http_error;" % (mod, mod))
        h("using operation::%s::de_%s_http_response;" % (mod, mod))
        h("}  // namespace shape_%s\n" % mod)
    for st in model.get("structures", []):
        mod = st["module"]
        h("namespace shape_%s {" % mod)
        h("using types::%s_%s;" % ("ser" if st.get("input") else "de", mod))
        h("}  // namespace shape_%s\n" % mod)
    h("}  // namespace %s::protocol_serde" % pkg)
    return h.text()


# ---- operations ---------------------------------------------------------------------------

def gen_operation(model, op):
    pkg = model["package"]
    name = op["name"]
    mod = op["module"]
    inp, out, err = name + "Input", name + "Output", name + "Error"
    h = Writer()
    open_operation_header(
        h, pkg, mod, ["base_error/result.hpp", "cstdint", "optional", "string", "string_view", "vector"],
        [records_header_path(pkg, mod), model["endpoint_header"], model["service_header"], pkg + "/types/error.hpp"]
        + ["tazu_client_frame/error.hpp", "tazu_client_frame/operation.hpp",
           "tazu_vorlin_runtime_api/http/headers.hpp", "tazu_vorlin_types/body.hpp"],
        [])
    r = Writer()
    open_records_header(r, model, mod, ["cstdint", "optional", "string", "utility", "vector"])

    r("class %sBuilder;\n" % inp)
    emit_record(r, inp, ["%s %s" % (field_type(m), m["name"]) for m in op["input"]], [debug_field(m, "v") for m in op["input"]],
                after=["static %sBuilder builder();" % inp])
    r("class %sBuilder {" % inp)
    r(" public:")
    for m in op["input"]:
        n = m["name"]
        if m["type"] in ("list", "struct_list"):
            item = "std::string" if m["type"] == "list" else "types::%s" % m["shape"]
            r("  // Appends one item.")
            r("  %sBuilder %s(%s item) && {" % (inp, n, item))
            r("    if (!inner_.%s) inner_.%s.emplace();" % (n, n))
            r("    inner_.%s->push_back(std::move(item));" % n)
        else:
            r("  %sBuilder %s(%s value) && {" % (inp, n, value_type(m)))
            r("    inner_.%s = std::move(value);" % n)
        r("    return std::move(*this);")
        r("  }")
        r("  void set_%s(%s value) { inner_.%s = std::move(value); }" % (n, field_type(m), n))
        r("  const %s& get_%s() const { return inner_.%s; }" % (field_type(m), n, n))
    close_input_builder(r, inp)

    emit_output_record(r, out, ["%s %s" % (field_type(m), m["name"]) for m in op["output"]],
                       [debug_field(m, "v") for m in op["output"]])
    r("class %sBuilder {" % out)
    r(" public:")
    for m in op["output"]:
        r("  void set_%s(%s value) { inner_.%s = std::move(value); }" % (m["name"], field_type(m), m["name"]))
    r("  void set_request_id(std::optional<std::string> value) { inner_._request_id = std::move(value); }")
    r("  %s build() && { return std::move(inner_); }\n" % out)
    r(" private:")
    r("  %s inner_;" % out)
    r("};\n")

    r("}  // namespace %s::operation::%s" % (pkg, mod))

    emit_operation_error(h, name, op["errors"])

    h("tazu_vorlin_types::body::SdkBody ser_%s_input(const %s& input);" % (mod, inp))
    emit_reader_declarations(h, name, mod)

    emit_operation_type(
        h, pkg, op,
        ['static constexpr std::string_view kPath = "/";',
         'static constexpr std::string_view kAuthScheme = "%s";' % op.get("auth", "no_auth")],
        "config::endpoint::EndpointParamsInterceptor",
        ["  static tazu_vorlin_types::body::SdkBody serialize_body(const Input& input) { return ser_%s_input(input); }" % mod,
         "  static base_error::Result<tazu_vorlin_runtime_api::http::request::Request, tazu_vorlin_types::error::BoxError> serialize_request(",
         "      const Input& input, const tazu_vorlin_types::config_bag::ConfigBag& bag) {",
         '    return tazu_client_frame::protocol_request("POST", "/", {{"content-type", "application/x-www-form-urlencoded"}},',
         "                                               serialize_body(input), bag);",
         "  }"])

    fb = name + "FluentBuilder"
    setters = []
    for m in op["input"]:
        n = m["name"]
        arg = "std::string" if m["type"] == "list" else ("types::%s" % m["shape"] if m["type"] == "struct_list" else value_type(m))
        setters += ["  %s %s(%s value) && {" % (fb, n, arg),
                    "    inner_ = std::move(inner_).%s(std::move(value));" % n,
                    "    return std::move(*this);",
                    "  }",
                    "  // Sets or clears the member.",
                    "  %s set_%s(%s value) && {" % (fb, n, field_type(m)),
                    "    inner_.set_%s(std::move(value));" % n,
                    "    return std::move(*this);",
                    "  }"]
    emit_fluent_builder(h, name, setters)
    h("}  // namespace %s::operation::%s" % (pkg, mod))

    s = Writer()
    open_operation_source(s, pkg, mod, ["tazu_client_frame/xml_read.hpp", "tazu_vorlin_query/query.hpp"],
                          ["namespace xml = tazu_client_frame::xml;"])
    emit_send_definitions(s, name)
    s("// Action and Version, then the present members in the model's order.")
    s("tazu_vorlin_types::body::SdkBody ser_%s_input(const %s& input) {" % (mod, inp))
    s("  std::string out;")
    s('  tazu_vorlin_query::QueryWriter writer(out, "%s", "%s");' % (name, model["api_version"]))
    for m in op["input"]:
        write_member(s, m, "input", "writer")
    s("  return tazu_vorlin_types::body::SdkBody::from_text(std::move(out));")
    s("}\n")
    s("base_error::Result<%s, %s> de_%s_http_response(std::uint16_t, const Headers& headers, std::string_view body) {" % (out, err, mod))
    s("  %sBuilder builder;" % out)
    s('  auto read = xml::read_result(body, "%sResponse", "%sResult",' % (name, name))
    s("                               [&builder](xml::Document& doc, xml::ScopedDecoder& child) -> base_error::Result<void, xml::XmlDecodeError> {")
    s("    (void)doc;")
    read_children(s, model, op["output"], "builder")
    s("    return {};")
    s("  });")
    s("  if (!read) return std::unexpected(%s::unhandled(std::move(read.error())));" % err)
    s("  if (auto id = headers.request_id()) builder.set_request_id(std::string(*id));")
    s("  return std::move(builder).build();")
    s("}\n")
    codes = {e["name"]: e.get("code", e["name"]) for e in model["exceptions"]}
    emit_error_dispatch(s, name, mod, "xml::dispatch_error", "xml::XmlDecodeError",
                        ['        if (code == "%s") return xml::read_exception<types::error::%s, %s>(content, meta);' % (codes[e], e, err)
                         for e in op["errors"]])
    s("}  // namespace %s::operation::%s" % (pkg, mod))
    return h.text(), s.text(), r.text()
