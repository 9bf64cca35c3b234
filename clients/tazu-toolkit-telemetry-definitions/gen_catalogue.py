#!/usr/bin/env python3
"""Writes the metric records and their conversions from catalogue.txt."""
import argparse
import re

KINDS = {"T": "std::optional<std::string>", "B": "std::optional<bool>", "I": "std::optional<std::int64_t>"}
ENTRY = {"T": "text_entry", "B": "flag_entry", "I": "integer_entry"}


def snake(key):
    return re.sub(r"(?<!^)([A-Z])", r"_\1", key).lower()


def read(path):
    rows = []
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        ty, name, passive, *keys = line.split()
        assert passive in ("true", "false"), line
        fields = []
        for k in keys:
            key, kind = k.split(":")
            assert kind in KINDS, k
            fields.append((key, snake(key), kind))
        rows.append((ty, name, passive, fields))
    return rows


def header(rows):
    out = ["// Written at build time by gen_catalogue.py from catalogue.txt.",
           "#pragma once", "", "#include <cstdint>", "#include <optional>", "#include <string>", "",
           '#include "tazu_toolkit_telemetry_definitions/record.hpp"', "",
           "namespace tazu_toolkit_telemetry_definitions::inner::metrics {", ""]
    for ty, name, passive, fields in rows:
        out.append(f"// {name}")
        out.append(f"struct {ty} {{")
        out.append("  std::optional<double> value;")
        out.append("  std::optional<CreateTime> create_time;")
        for _, field, kind in fields:
            out.append(f"  {KINDS[kind]} {field};")
        out.append(f"  static constexpr std::string_view kMetricName = \"{name}\";")
        out.append(f"  static constexpr bool kPassive = {passive};")
        out.append("};")
        out.append(f"MetricDatum into_metric_datum({ty} record);")
        out.append("")
    out.append("}  // namespace tazu_toolkit_telemetry_definitions::inner::metrics")
    return "\n".join(out) + "\n"


def source(rows):
    out = ["// Written at build time by gen_catalogue.py from catalogue.txt.",
           '#include "tazu_toolkit_telemetry_definitions/metrics.hpp"', "",
           "namespace tazu_toolkit_telemetry_definitions::inner::metrics {", ""]
    for ty, name, passive, fields in rows:
        out.append(f"MetricDatum into_metric_datum({ty} r) {{")
        out.append("  std::vector<MetadataEntry> metadata;")
        out.append(f"  metadata.reserve({len(fields)});")
        for key, field, kind in fields:
            out.append(f'  metadata.push_back({ENTRY[kind]}("{key}", std::move(r.{field})));')
        out.append(f"  return finish_datum({ty}::kMetricName, {ty}::kPassive, r.create_time, r.value, std::move(metadata));")
        out.append("}")
        out.append("")
    out.append("}  // namespace tazu_toolkit_telemetry_definitions::inner::metrics")
    return "\n".join(out) + "\n"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--table", required=True)
    p.add_argument("--header", required=True)
    p.add_argument("--source", required=True)
    a = p.parse_args()
    rows = read(a.table)
    assert len(rows) == 18, len(rows)
    open(a.header, "w", encoding="utf-8").write(header(rows))
    open(a.source, "w", encoding="utf-8").write(source(rows))


if __name__ == "__main__":
    main()
