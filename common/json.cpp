#include "common/json.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace lvx::json {
namespace {

// Rounds a double to the nearest float without the undefined cast beyond the float range.
float to_f32(double d) {
  // Half an ulp above the largest float rounds to infinity.
  constexpr double kOverflow = 0x1.ffffffp+127;
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

}  // namespace

Status Codec<float>::read(Input& in, float& out) {
  LVX_TRY_ASSIGN(Token t, in.next());
  if (t.kind != Kind::number) return in.type_error(t, "f32");
  if (!t.number_text.empty()) {
    // Straight from the decimal text, so the value is rounded once.
    float f = 0;
    auto r = std::from_chars(t.number_text.data(), t.number_text.data() + t.number_text.size(), f);
    if (r.ec == std::errc() && r.ptr == t.number_text.data() + t.number_text.size()) {
      out = f;
      return {};
    }
  }
  switch (t.number.form) {
    case Number::Form::unsigned_integer: out = static_cast<float>(t.number.u); break;
    case Number::Form::negative_integer: out = static_cast<float>(t.number.i); break;
    case Number::Form::real: out = to_f32(t.number.d); break;
  }
  return {};
}

}  // namespace lvx::json
