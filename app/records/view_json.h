#pragma once
// The snapshot's compact text, written front to back into one buffer.

#include <string>

#include "app/records/view.h"
#include "common/json_writer.h"

namespace lvx {

void write_view(json::Output& out, const View& view);
std::string write_view(const View& view);

}  // namespace lvx
