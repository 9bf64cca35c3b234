// A file path as a page names it (`jov.FilePath`), turned into one path.
//
// Without `relative_to` the path is taken as it is; with it, the two are joined (an absolute
// path replaces the folder). When `expand_tilde_in_path` is true, a leading "~" alone or
// followed by "/" stands for the home folder of the context's environment, in both parts; a
// "~user" form, an absent home folder or one that is not UTF-8 leave the text unchanged.
// Nothing is normalised: "../" stays as the page wrote it, for the system to follow.
#pragma once

#include <filesystem>

#include "jov_os_shim/env.hpp"
#include "jov_proto/proto/jov.hpp"

namespace jov_desktop_api::files {

std::filesystem::path resolve(const jov_proto::proto::jov::FilePath& file_path,
                              const jov_os_shim::env::Env& env);

}  // namespace jov_desktop_api::files
