#pragma once
// The snapshot's compact text, written front to back into one buffer.

#include <string>

#include "app/records/view.h"
#include "common/json_writer.h"

namespace lvx {

void write_view(json::Output& out, const View& view);
std::string write_view(const View& view);
// The same text into a buffer the caller keeps from one snapshot to the next.
void write_view_into(std::string& text, const View& view);

}  // namespace lvx
