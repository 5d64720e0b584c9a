#pragma once
// ONNX Runtime through its C interface, loaded at run time with dlopen (no header or
// library is linked). Only the few entries the separator uses are declared, by their slot
// in the runtime's function table. One environment per process, made at the first model
// load and kept until the process ends.
//
// Threads: loading and the environment are guarded by a lock (model loads only, never a
// sound period); a session is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/environment.h"

namespace lvx::audio {

// The runtime's table version we ask for; this build of the runtime offers 1 to 30.
inline constexpr std::uint32_t kOrtApiVersion = 30;

// Where the library is and which execution provider runs the models.
struct OnnxSetup {
  std::string library_path;
  std::string provider;
};

// The library found at build time, unless LVX_ONNXRUNTIME_LIBRARY names another; the
// provider chosen in separator_provider.h.
OnnxSetup onnx_setup_from(const Environment& env);
OnnxSetup default_onnx_setup();

struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtMemoryInfo;
struct OrtValue;
struct OrtTensorTypeAndShapeInfo;

// The loaded runtime and its one environment.
class OnnxRuntime {
 public:
  // Loads the library and creates the environment on the first call; later calls return
  // the same runtime (the path of later calls is not looked at).
  static Result<OnnxRuntime*> get(const OnnxSetup& setup);
  // Whether an environment exists in this process.
  static bool environment_created();

  std::string version() const;

  // A session over the model file, with `provider` registered; never a silent fall-back
  // to another provider.
  class Session;
  Result<std::unique_ptr<Session>> open_session(const std::string& model_path, const std::string& provider);

  // The runtime's error as an Error (and releases the status); success for null.
  Status check(OrtStatus* status) const;

  struct Api;
  const Api& api() const { return *api_; }

 private:
  OnnxRuntime() = default;
  void* library_ = nullptr;
  std::unique_ptr<Api> api_;
  OrtEnv* env_ = nullptr;
};

// One model, run with one float input and one float output, both named.
class OnnxRuntime::Session {
 public:
  Session(OnnxRuntime& runtime, OrtSession* session, OrtMemoryInfo* memory);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs the model on `input` (owned by the caller, shaped `shape`) and calls `read`
  // with the named output's float data and element count. The output must be a float
  // tensor; everything the runtime made is released afterwards.
  template <class Read>
  Status run(const char* input_name, float* input, std::size_t count, const std::vector<std::int64_t>& shape,
             const char* output_name, Read&& read) {
    const float* data = nullptr;
    std::size_t values = 0;
    OrtValue* output = nullptr;
    Status ran = run_raw(input_name, input, count, shape, output_name, &output, &data, &values);
    Status result = ran.ok() ? read(data, values) : std::move(ran);
    release_value(output);
    return result;
  }

 private:
  Status run_raw(const char* input_name, float* input, std::size_t count, const std::vector<std::int64_t>& shape,
                 const char* output_name, OrtValue** output, const float** data, std::size_t* values);
  void release_value(OrtValue* value);

  OnnxRuntime& runtime_;
  OrtSession* session_;
  OrtMemoryInfo* memory_;
};

}  // namespace lvx::audio
