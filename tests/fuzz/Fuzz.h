// What every fuzz target shares: the entry point that libFuzzer, or the
// replay driver (FuzzReplay.cpp), calls with one input, and the check of a
// property, which ends the run with the input's failure so that libFuzzer
// keeps the input and the replay names it.
//
// A target is one file <Name>Fuzz.cpp in this folder, which defines
// LLVMFuzzerTestOneInput (and, when it needs one, LLVMFuzzerInitialize);
// its seeds lie in corpus/<name>/, the name in lower case. The build makes
// bin/fuzz-<name> of it, and CTest runs it over its seeds in every build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FakeRimageText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize);

namespace halvora::fuzz {

// The input as bytes.
inline std::string_view Bytes(const uint8_t* AData, size_t ASize) {
  return {reinterpret_cast<const char*>(AData), ASize};
}

[[noreturn]] inline void Failed(const char* ACheck, const std::string& AWhat, const char* AFile, int ALine) {
  std::fprintf(stderr, "%s:%d: property does not hold: %s\n%s\n", AFile, ALine, ACheck, AWhat.c_str());
  std::abort();
}

// A text as the journal of the simulated production-system library writes
// bytes, in quotes, for the message of a failed check.
inline std::string Shown(std::string_view AText) { return "\"" + fake_rimage::Escaped(AText) + "\""; }

}  // namespace halvora::fuzz

// Checks a property of the input; AWhat (any expression giving text) says
// what was seen when it does not hold.
#define FUZZ_CHECK(ACondition, AWhat)                                                  \
  do {                                                                                 \
    if (!(ACondition)) ::halvora::fuzz::Failed(#ACondition, (AWhat), __FILE__, __LINE__); \
  } while (false)
