// One fuzz target: a function that takes any bytes and must neither crash,
// hang, nor break the invariants it checks.
//
//   ORLAVINE_FUZZ_TARGET(sync_state) {
//     (void)sync::parse_sync_state(input);
//   }
//
// Built for libFuzzer (ORLAVINE_FUZZ=ON), the target is the program's
// LLVMFuzzerTestOneInput, one program per target. In the ordinary test build
// every target registers itself under its name, and the replay program runs
// each committed input through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace orlavine::fuzz {

using TargetFunction = void (*)(std::string_view input);

// Adds a target to the replay program's table; returns true (for static initialisation).
bool register_target(const char* name, TargetFunction run);

// A broken invariant: reported like a crash, so libFuzzer keeps the input.
[[noreturn]] inline void invariant_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
  std::abort();
}

}  // namespace orlavine::fuzz

#define ORLAVINE_FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::orlavine::fuzz::invariant_failed(#condition, __FILE__, __LINE__))

#ifdef ORLAVINE_LIBFUZZER
#define ORLAVINE_FUZZ_ENTRY(name)                                                   \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {         \
    fuzz_##name(std::string_view(reinterpret_cast<const char*>(data), size));       \
    return 0;                                                                       \
  }
#else
#define ORLAVINE_FUZZ_ENTRY(name) \
  [[maybe_unused]] static const bool registered_##name = ::orlavine::fuzz::register_target(#name, fuzz_##name);
#endif

#define ORLAVINE_FUZZ_TARGET(name)                   \
  static void fuzz_##name(std::string_view input);   \
  ORLAVINE_FUZZ_ENTRY(name)                          \
  static void fuzz_##name(std::string_view input)
