#pragma once
// The OAuth `state` of one sign-in: a random version-4 UUID in its hyphenated form.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/result.hpp"

namespace brindlewick::signin {

// Fills `length` bytes from the operating system's random source; 0 or -1 with `errno` set,
// like getentropy(3).
using EntropySource = int (*)(void* buffer, std::size_t length);

// 36 lower-case characters; fails with "could not retrieve random bytes for uuid: " and the
// cause when the random source fails.
shell::Result<std::string> make_oauth_state(EntropySource source);

// The canonical text of 16 bytes after the version (4) and variant (10) bits are set.
std::string format_uuid_v4(std::array<uint8_t, 16> bytes);

}  // namespace brindlewick::signin
