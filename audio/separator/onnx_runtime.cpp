/*
 * Loads ONNX Runtime by hand and turns its C function table into typed calls, sessions and error
 * values. The first successful get publishes one runtime for the whole process; open_session then
 * builds sessions on its environment, and a session's run hands over one input buffer and exposes
 * the output's floats. Runtime calls that can fail return a status, which goes through check so
 * that it is released and becomes an Error. Objects the runtime creates are released by hand, so
 * the order of release and early return matters throughout.
 */
#include "audio/separator/onnx_runtime.h"

#include <dlfcn.h>

#include <algorithm>
#include <mutex>

#include "audio/separator/separator_provider.h"

#ifndef LVX_ONNXRUNTIME_DEFAULT_LIBRARY
// A bare file name, so dlopen looks for it along the system's library search path.
#define LVX_ONNXRUNTIME_DEFAULT_LIBRARY "libonnxruntime.so.1"
#endif

namespace lvx::audio {

// Stays an incomplete type: the one use is a null pointer passed to run, which selects the default
// run options.
struct OrtRunOptions;

// The entries we use, with their slots in the runtime's function table (which only ever
// grows at its end).
struct OnnxRuntime::Api {
  using Fn = void (*)();
  const Fn* table = nullptr;

  // Casts the untyped table entry to the signature the caller names. The compiler cannot check
  // that slot and signature belong together, so a wrong pair would call some other function or
  // pass broken arguments. Neither the slot's range nor a null entry is checked.
  template <class F>
  F at(int slot) const {
    return reinterpret_cast<F>(table[slot]);
  }

  const char* error_message(const OrtStatus* s) const { return at<const char* (*)(const OrtStatus*)>(2)(s); }
  OrtStatus* create_env(int level, const char* id, OrtEnv** out) const {
    return at<OrtStatus* (*)(int, const char*, OrtEnv**)>(3)(level, id, out);
  }
  OrtStatus* create_session(const OrtEnv* env, const char* path, const OrtSessionOptions* options,
                            OrtSession** out) const {
    return at<OrtStatus* (*)(const OrtEnv*, const char*, const OrtSessionOptions*, OrtSession**)>(7)(env, path,
                                                                                                   options, out);
  }
  OrtStatus* run(OrtSession* session, const OrtRunOptions* options, const char* const* input_names,
                 const OrtValue* const* inputs, std::size_t input_count, const char* const* output_names,
                 std::size_t output_count, OrtValue** outputs) const {
    return at<OrtStatus* (*)(OrtSession*, const OrtRunOptions*, const char* const*, const OrtValue* const*,
                             std::size_t, const char* const*, std::size_t, OrtValue**)>(9)(
        session, options, input_names, inputs, input_count, output_names, output_count, outputs);
  }
  OrtStatus* create_session_options(OrtSessionOptions** out) const {
    return at<OrtStatus* (*)(OrtSessionOptions**)>(10)(out);
  }
  // Wraps the caller's memory without copying it, so the buffer must outlive the returned value.
  // The size is in bytes, not elements.
  OrtStatus* create_tensor_with_data(const OrtMemoryInfo* info, void* data, std::size_t bytes,
                                     const std::int64_t* shape, std::size_t rank, int type, OrtValue** out) const {
    return at<OrtStatus* (*)(const OrtMemoryInfo*, void*, std::size_t, const std::int64_t*, std::size_t, int,
                             OrtValue**)>(49)(info, data, bytes, shape, rank, type, out);
  }
  OrtStatus* tensor_mutable_data(OrtValue* value, void** out) const {
    return at<OrtStatus* (*)(OrtValue*, void**)>(51)(value, out);
  }
  OrtStatus* tensor_element_type(const OrtTensorTypeAndShapeInfo* info, int* out) const {
    return at<OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, int*)>(60)(info, out);
  }
  OrtStatus* dimensions_count(const OrtTensorTypeAndShapeInfo* info, std::size_t* out) const {
    return at<OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, std::size_t*)>(61)(info, out);
  }
  OrtStatus* dimensions(const OrtTensorTypeAndShapeInfo* info, std::int64_t* out, std::size_t count) const {
    return at<OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, std::int64_t*, std::size_t)>(62)(info, out, count);
  }
  OrtStatus* tensor_type_and_shape(const OrtValue* value, OrtTensorTypeAndShapeInfo** out) const {
    return at<OrtStatus* (*)(const OrtValue*, OrtTensorTypeAndShapeInfo**)>(65)(value, out);
  }
  OrtStatus* create_cpu_memory_info(int allocator, int memory, OrtMemoryInfo** out) const {
    return at<OrtStatus* (*)(int, int, OrtMemoryInfo**)>(69)(allocator, memory, out);
  }
  void release_status(OrtStatus* s) const { at<void (*)(OrtStatus*)>(93)(s); }
  void release_memory_info(OrtMemoryInfo* m) const { at<void (*)(OrtMemoryInfo*)>(94)(m); }
  void release_session(OrtSession* s) const { at<void (*)(OrtSession*)>(95)(s); }
  void release_value(OrtValue* v) const { at<void (*)(OrtValue*)>(96)(v); }
  void release_type_and_shape(OrtTensorTypeAndShapeInfo* i) const { at<void (*)(OrtTensorTypeAndShapeInfo*)>(99)(i); }
  void release_session_options(OrtSessionOptions* o) const { at<void (*)(OrtSessionOptions*)>(100)(o); }
  OrtStatus* available_providers(char*** out, int* count) const { return at<OrtStatus* (*)(char***, int*)>(125)(out, count); }
  OrtStatus* release_available_providers(char** list, int count) const {
    return at<OrtStatus* (*)(char**, int)>(126)(list, count);
  }

  // Comes from the library's base structure rather than from the table, and may be null.
  const char* (*version_string)() = nullptr;
};

namespace {

// These repeat values of the C interface's enumerations, since its header is not included.
constexpr int kLogWarning = 2;
constexpr int kElementFloat = 1;
constexpr int kArenaAllocator = 1;
constexpr int kDefaultMemory = 0;

// Mirrors the structure returned by OrtGetApiBase; the order of the two pointers must match the
// library's.
struct OrtApiBase {
  const void* (*get_api)(std::uint32_t version);
  const char* (*get_version_string)();
};

std::mutex runtime_mutex;
OnnxRuntime* runtime_instance = nullptr;  // guarded by runtime_mutex; kept until exit

}  // namespace

OnnxSetup default_onnx_setup() { return {LVX_ONNXRUNTIME_DEFAULT_LIBRARY, kSeparatorProvider}; }

OnnxSetup onnx_setup_from(const Environment& env) {
  OnnxSetup setup = default_onnx_setup();
  // A variable that is set but empty counts as unset and leaves the default path in place.
  if (auto path = env.get("LVX_ONNXRUNTIME_LIBRARY"); path && !path->empty()) setup.library_path = *path;
  return setup;
}

bool OnnxRuntime::environment_created() {
  std::lock_guard lock(runtime_mutex);
  return runtime_instance != nullptr;
}

// The lock is held through the whole load, so two first callers cannot both create an environment.
// A failure leaves the instance null, and the next call starts again with its own setup.
Result<OnnxRuntime*> OnnxRuntime::get(const OnnxSetup& setup) {
  std::lock_guard lock(runtime_mutex);
  if (runtime_instance) return runtime_instance;

  // RTLD_NOW makes unresolved symbols fail here instead of in the middle of a later call;
  // RTLD_LOCAL keeps the library's symbols from serving other libraries.
  void* library = dlopen(setup.library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // Reading dlerror also clears it, so it is called once and its result kept.
    const char* why = dlerror();
    return Error(why ? why : "unknown reason").with_context("could not load the ONNX Runtime library");
  }
  auto get_base = reinterpret_cast<const OrtApiBase* (*)()>(dlsym(library, "OrtGetApiBase"));
  const OrtApiBase* base = get_base ? get_base() : nullptr;
  if (!base) {
    dlclose(library);
    return Error("the ONNX Runtime library has no OrtGetApiBase");
  }
  const void* table = base->get_api(kOrtApiVersion);
  if (!table) {
    // The text lives inside the library, so it is copied into a string before dlclose unmaps it.
    const std::string version = base->get_version_string ? base->get_version_string() : "unknown";
    dlclose(library);
    return Error("ONNX Runtime " + version + " does not offer API version " + std::to_string(kOrtApiVersion));
  }
  // The constructor is private, which rules out make_unique here.
  std::unique_ptr<OnnxRuntime> runtime(new OnnxRuntime());
  runtime->library_ = library;
  runtime->api_ = std::make_unique<Api>();
  runtime->api_->table = static_cast<const Api::Fn*>(table);
  runtime->api_->version_string = base->get_version_string;

  OrtEnv* env = nullptr;
  if (Status made = runtime->check(runtime->api_->create_env(kLogWarning, "lorvane-vudev", &env)); !made.ok()) {
    return made.error();  // the library stays loaded; a later load tries again
  }
  runtime->env_ = env;
  // Published only once the environment exists, so callers that find an instance can open sessions
  // at once. Releasing the pointer leaves the object alive until the process ends.
  runtime_instance = runtime.release();
  return runtime_instance;
}

std::string OnnxRuntime::version() const { return api_->version_string ? api_->version_string() : "unknown"; }

// Takes over the status. The message belongs to it, so the Error is built before the status is
// released; afterwards the caller must not use the pointer.
Status OnnxRuntime::check(OrtStatus* status) const {
  if (!status) return {};
  const char* message = api_->error_message(status);
  Error error(message ? message : "unknown ONNX Runtime error");
  api_->release_status(status);
  return error;
}

namespace {

// Whether the runtime offers `provider`; anything but the CPU provider would also need
// registering with fall-back disabled, which this build never asks for.
Status register_provider(OnnxRuntime& runtime, const std::string& provider) {
  char** names = nullptr;
  int count = 0;
  LVX_TRY(runtime.check(runtime.api().available_providers(&names, &count)));
  bool offered = false;
  // The names belong to the runtime, so they are compared before the list is given back below. The
  // result is kept in a flag to avoid returning with the list still held.
  for (int i = 0; i < count; ++i) offered = offered || provider == names[i];
  LVX_TRY(runtime.check(runtime.api().release_available_providers(names, count)));
  if (!offered) return Error("the " + provider + " is not available in this ONNX Runtime");
  if (provider != "CPUExecutionProvider") return Error("the " + provider + " cannot be registered in this build");
  return {};
}

}  // namespace

Result<std::unique_ptr<OnnxRuntime::Session>> OnnxRuntime::open_session(const std::string& model_path,
                                                                         const std::string& provider) {
  OrtSessionOptions* options = nullptr;
  LVX_TRY(check(api_->create_session_options(&options)));
  // A plain LVX_TRY would return without releasing the options, hence the explicit branch.
  if (Status registered = register_provider(*this, provider); !registered.ok()) {
    api_->release_session_options(options);
    return registered.error();
  }
  OrtSession* session = nullptr;
  Status created = check(api_->create_session(env_, model_path.c_str(), options, &session));
  // The options are needed only while the session is created, and releasing them before the result
  // is looked at covers both outcomes.
  api_->release_session_options(options);
  if (!created.ok()) return std::move(created).error().with_context("could not load the AI model");

  OrtMemoryInfo* memory = nullptr;
  if (Status info = check(api_->create_cpu_memory_info(kArenaAllocator, kDefaultMemory, &memory)); !info.ok()) {
    // No Session object owns the raw handle yet, so this path must release it.
    api_->release_session(session);
    return info.error();
  }
  return std::make_unique<Session>(*this, session, memory);
}

// Takes ownership of the session and memory description, and keeps a reference to the runtime,
// which must outlive it.
OnnxRuntime::Session::Session(OnnxRuntime& runtime, OrtSession* session, OrtMemoryInfo* memory)
    : runtime_(runtime), session_(session), memory_(memory) {}

OnnxRuntime::Session::~Session() {
  runtime_.api().release_memory_info(memory_);
  runtime_.api().release_session(session_);
}

void OnnxRuntime::Session::release_value(OrtValue* value) {
  if (value) runtime_.api().release_value(value);
}

// Leaves the output value with the caller, even when a later step fails, so the caller releases it
// in either case. The data pointer refers to memory inside that value and is valid only until
// then.
Status OnnxRuntime::Session::run_raw(const char* input_name, float* input, std::size_t count,
                                     const std::vector<std::int64_t>& shape, const char* output_name,
                                     OrtValue** output, const float** data, std::size_t* values) {
  const Api& api = runtime_.api();
  OrtValue* tensor = nullptr;
  LVX_TRY(runtime_.check(api.create_tensor_with_data(memory_, input, count * sizeof(float), shape.data(),
                                                      shape.size(), kElementFloat, &tensor)));
  const OrtValue* inputs[] = {tensor};
  const char* input_names[] = {input_name};
  const char* output_names[] = {output_name};
  // The output pointer must be null on entry: that asks the runtime to allocate the result itself.
  Status ran = runtime_.check(api.run(session_, nullptr, input_names, inputs, 1, output_names, 1, output));
  // Released before the outcome is examined, so a failed run does not leak the tensor. The input
  // samples remain the caller's.
  api.release_value(tensor);
  LVX_TRY(std::move(ran));
  if (!*output) return Error(std::string("the AI model gave no \"") + output_name + "\"");

  OrtTensorTypeAndShapeInfo* info = nullptr;
  LVX_TRY(runtime_.check(api.tensor_type_and_shape(*output, &info)));
  int type = 0;
  std::size_t rank = 0;
  Status described = runtime_.check(api.tensor_element_type(info, &type));
  // Each query runs only if the one before it succeeded, and the first error is kept. This lets
  // the shape information be released once, ahead of the return. If the rank query is skipped, the
  // rank stays 0 and the list of dimensions is empty.
  if (described.ok()) described = runtime_.check(api.dimensions_count(info, &rank));
  std::vector<std::int64_t> dims(rank);
  if (described.ok()) described = runtime_.check(api.dimensions(info, dims.data(), rank));
  api.release_type_and_shape(info);
  LVX_TRY(std::move(described));
  if (type != kElementFloat) return Error(std::string("the AI model's \"") + output_name + "\" is not float data");
  // Starting at 1 gives a scalar, which has no dimensions, one element. A shape of {1, 2050, 1100,
  // 2} gives 4,510,000, and a negative dimension counts as 0.
  std::size_t elements = 1;
  for (std::int64_t d : dims) elements *= static_cast<std::size_t>(std::max<std::int64_t>(d, 0));

  void* raw = nullptr;
  LVX_TRY(runtime_.check(api.tensor_mutable_data(*output, &raw)));
  *data = static_cast<const float*>(raw);
  *values = raw ? elements : 0;
  return {};
}

}  // namespace lvx::audio
