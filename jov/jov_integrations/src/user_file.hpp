// Rewriting a file that belongs to the user (start-up files, ~/.ssh/config, editor settings)
// or to the product, so that a reader, or the next start after the process was killed at any
// point, finds the old bytes or the new ones and never a short file.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>

#include "jov_os_shim/error.hpp"

namespace jov_integrations::detail {

// Writes `bytes` to a new temporary file beside the file `target` leads to (through symbolic
// links), syncs it and renames it over that file. An existing file keeps its permission bits;
// a new one gets `create_mode` less the file-creation mask.
[[nodiscard]] std::expected<void, jov_os_shim::IoError> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                                       mode_t create_mode);

// Whether `target` (the file it leads to) may be replaced by us: PermissionDenied when its
// permission bits do not let us write it, or when it is another user's file in a folder that
// others may write (a link into such a folder must not make us replace, and so own, their
// file). A file that does not exist yet may be made.
[[nodiscard]] std::expected<void, jov_os_shim::IoError> may_replace(const std::filesystem::path& target);

// The whole file as UTF-8 text; InvalidData when it is not UTF-8. Only a regular file is read
// (a FIFO or a device is refused at once, naming the path).
[[nodiscard]] std::expected<std::string, jov_os_shim::IoError> read_text(const std::filesystem::path& file);

// Whether the path's status can be read, following links. A path holding a NUL byte counts
// as missing.
bool exists(const std::filesystem::path& p);

}  // namespace jov_integrations::detail
