#!/usr/bin/env bash
# Builds and runs every test: the C++ suite under CTest (a normal build, then the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, then the fuzzers for a
# bounded time), and the front end's own tests.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash tools/setup.sh

jobs=$(nproc)
run_suite() {  # build dir, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  tools/with-test-services.sh ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
}

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLVX_FUZZ=ON -DLVX_BENCH=OFF \
  -DLVX_WERROR=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/fuzz -j "$jobs" --target fuzzers
ctest --test-dir build/fuzz -R '^fuzz\.' -j "$jobs" --output-on-failure

run_suite build/asan -DCMAKE_BUILD_TYPE=Debug -DLVX_SANITIZE=ON -DLVX_BENCH=OFF

# The sound threads against a sound server that dies and comes back, under
# ThreadSanitizer: only the targets that test needs.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLVX_BENCH=OFF \
  -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build build/tsan -j "$jobs" --target audio_system_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tools/tsan-suppressions.txt" \
  tools/with-test-services.sh \
  ctest --test-dir build/tsan -R 'SoundServerRestarts' --output-on-failure --timeout 600

if [ -f ui/package.json ]; then
  (cd ui && npm test --silent)
fi

# The plain build last, so its CTest summary closes the run.
run_suite build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
