/*
 * Keeps an error as a list of messages, outermost first, which contexts extend at the front and
 * text() joins with colons.
 */
#include "common/result.h"

namespace lvx {
namespace {

std::string_view trim_context(std::string_view context) {
  while (!context.empty() && (context.back() == ' ' || context.back() == ':')) context.remove_suffix(1);
  return context;
}

}  // namespace

Error::Error(std::string message) { chain_.push_back(std::move(message)); }

Error Error::with_context(std::string_view context) const& {
  Error copy = *this;
  // The copy shares the payload pointer, so the payload stays findable while the original is left
  // unchanged.
  return std::move(copy).with_context(context);
}

Error Error::with_context(std::string_view context) && {
  chain_.insert(chain_.begin(), std::string(trim_context(context)));
  return std::move(*this);
}

std::string Error::text() const {
  std::string out;
  for (const auto& part : chain_) {
    // Nothing is written before the first non-empty part, so an empty outer context leaves no
    // leading colon.
    if (!out.empty()) out += ": ";
    out += part;
  }
  return out;
}

Error error_with_cause(std::string message, const Error& cause) { return cause.with_context(message); }

}  // namespace lvx
