// Reading files that someone else may have put in the place of ours (settings, the user's
// start-up files): a FIFO, a device or a link to one must neither hang the reader nor feed
// it without end.
//
// `open_regular` opens without waiting for a FIFO's writer and then requires a regular file;
// anything else is `InvalidInput` "... is not a regular file", naming the path. `read_regular`
// also refuses a file over `max_bytes` (`InvalidData` "... is larger than N bytes"), by its
// size and by what it reads, so a file that grows while it is read is refused as well.
#pragma once

#include <base_error/result.hpp>
#include <cstddef>
#include <filesystem>
#include <string>

#include "jov_os_shim/error.hpp"
#include "jov_os_shim/unique_fd.hpp"

namespace jov_os_shim::regular_file {

// Opens `path` read-only (plus `extra_flags`, such as O_NOFOLLOW), close-on-exec. The
// descriptor is blocking again once the file is known to be regular.
[[nodiscard]] base_error::Result<UniqueFd, IoError> open_regular(const std::filesystem::path& path,
                                                                 int extra_flags = 0);

// Reads the rest of `fd`, refusing more than `max_bytes`; `path` names the file in errors.
[[nodiscard]] base_error::Result<std::string, IoError> read_bounded(
    int fd, const std::filesystem::path& path, std::size_t max_bytes);

// The error of a file over `max_bytes`, naming it.
[[nodiscard]] IoError too_large(const std::filesystem::path& path, std::size_t max_bytes);

// `open_regular`, then `read_bounded`.
[[nodiscard]] base_error::Result<std::string, IoError> read_regular(
    const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace jov_os_shim::regular_file
