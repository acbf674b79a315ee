// The fuzzers' scripted stand-in for the file services (scripted_services.cpp): every service
// call takes its result from bytes the fuzzer wrote.
#pragma once

#include <cstddef>

// Sets the bytes from which every following service call takes its result.
void ScriptServices(const unsigned char* script, std::size_t size);
