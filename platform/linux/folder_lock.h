#pragma once
// One running copy per data folder, also where no session bus can tell a second start
// that the first one runs: an advisory lock on a file in the folder.

#include <filesystem>

#include "common/result.h"

namespace lvx {

// Takes an exclusive advisory lock on `file` (made, with its folder, when missing) and
// holds it until this process ends: the descriptor is never closed, and no program
// started from here inherits it. True when this process holds it now, false when
// another process does.
Result<bool> hold_lock_for_life(const std::filesystem::path& file);

}  // namespace lvx
