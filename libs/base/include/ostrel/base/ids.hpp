// Random identifiers and clock readings.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

// A random UUID version 4, 36 lower-case characters with hyphens.
std::string uuid_v4();

// Fills `n` bytes from the cryptographic random source.
std::string random_bytes(std::size_t n);

// Current time as Unix milliseconds / seconds.
std::int64_t now_ms();
std::int64_t now_s();

// Local time formatted with strftime, e.g. "%Y-%m-%d %H:%M".
std::string local_time_text(std::int64_t unix_ms, const char* format);

}  // namespace ostrel
