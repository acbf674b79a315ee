// The fuzzing stand-in for the file services (fuzz_platform.cpp).
#pragma once

#include <cstddef>

// Sets the bytes from which every following service call takes its result.
void FuzzPlatformScript(const unsigned char* script, std::size_t size);
