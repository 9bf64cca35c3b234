// Files that are either wholly old or wholly new, whatever kills the process meanwhile.
//
// `replace_file` writes the new content to a temporary file in the target's folder, syncs
// it and renames it over the target: a reader (or the next start after kill -9 or a power
// cut) sees the old content or the new one, never an empty or partial file. The folder is
// not synced, so after a power cut the old content may come back; it is whole either way.
// `create_file` makes a missing file the same way and links it into place only if nothing is there
// yet, so a file that another process made meanwhile is never replaced.
//
// Writers that may run at once must agree among themselves who writes (a lock): with a
// fixed temporary name two writers would clobber each other's temporary file, and without
// one each writer leaves its own. A locked writer passes `temp_name`; an unlocked one
// leaves it empty and gets a fresh unique name each time.
//
// A target that is a symbolic link keeps being one: the file it leads to is replaced.
// Watchers of such files see a rename into the folder, not a write to the file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base_error/result.hpp"
#include "jov_os_shim/error.hpp"

namespace jov_os_shim::atomic_file {

using base_error::Result;

struct ReplaceOptions {
  // The permission bits of a target that does not exist yet (the umask applies). An
  // existing target's bits carry over to the new file.
  mode_t create_mode = 0600;
  // The temporary file's name in the target's folder; empty for a unique name. A fixed
  // name is only for writers that exclude each other.
  std::string temp_name;
};

// The path whose file `replace_file` would replace: `target`, or the file a symbolic
// link at `target` leads to.
std::filesystem::path resolved_target(const std::filesystem::path& target);

// Whether the file `target` leads to may be replaced by us: PermissionDenied when its
// permission bits do not let us write it (by the bits alone: a file the user made read-only
// stays read-only for us even where privileges would override them), or when it is another
// user's file in a folder that others may write (a link into such a folder must not make us
// replace, and so own, their file). A file that does not exist yet may be made.
Result<void, IoError> may_replace(const std::filesystem::path& target);

// Replaces the content of `target` (created when missing) with `bytes` as one step.
// On failure the target is untouched and the temporary file is removed.
Result<void, IoError> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                   const ReplaceOptions& options = {});

// Removes what writers killed between making a temporary file and renaming it left beside
// the file `target` leads to: regular files of ours named as `replace_file` names its unique
// temporary files for that target. Best effort; returns how many went.
std::size_t remove_leftover_temporaries(const std::filesystem::path& target);

// Creates `target` holding `bytes`, with `mode` less the umask, unless something already
// lies at the path. Returns true when this call created it, false when it was there.
Result<bool, IoError> create_file(const std::filesystem::path& target, std::string_view bytes,
                                  mode_t mode);

}  // namespace jov_os_shim::atomic_file
