#!/usr/bin/env python3
"""Builds a companion package (a zip archive) from a folder of our own manifests and writes
it as a C++ byte array.

    make_package.py SOURCE_DIR OUT_CPP FUNCTION_NAME

Entries are stored in name order with a fixed time stamp and fixed permissions, so the same
sources always give the same bytes.
"""
import io
import os
import sys
import zipfile


def build_zip(source: str) -> bytes:
    names = []
    for root, _dirs, files in os.walk(source):
        for name in files:
            full = os.path.join(root, name)
            names.append(os.path.relpath(full, source).replace(os.sep, "/"))
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name in sorted(names):
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            with open(os.path.join(source, name), "rb") as f:
                archive.writestr(info, f.read())
    return buffer.getvalue()


def main() -> None:
    source, out, function = sys.argv[1:4]
    data = build_zip(source)
    lines = []
    for i in range(0, len(data), 24):
        lines.append("".join(f"0x{b:02x}," for b in data[i:i + 24]))
    body = "\n".join(lines)
    text = f"""// Generated from {os.path.basename(source)}/ by make_package.py. Do not edit.
#include <cstddef>
#include <cstdint>
#include <span>

namespace jov_integrations::companions {{

std::span<const std::uint8_t> {function}() {{
  static const std::uint8_t bytes[{len(data)}] = {{
{body}
  }};
  return bytes;
}}

}}  // namespace jov_integrations::companions
"""
    tmp = out + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
