#pragma once
// The one place where the build chooses the execution provider of the vocal separator.
// This platform has no GPU runtime, so the models run on the CPU provider. Whatever is
// chosen here must register, or loading a model fails: there is no fall-back.

namespace lvx::audio {

inline constexpr const char* kSeparatorProvider = "CPUExecutionProvider";

}  // namespace lvx::audio
