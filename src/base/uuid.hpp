// Random (version 4) UUIDs.
#pragma once

#include <string>

namespace tovik {

// A new version-4 UUID drawn from the operating system's random source, in
// its canonical text form: 36 characters, lower-case hex digits in groups of
// 8, 4, 4, 4 and 12 joined by "-".
std::string new_uuid_v4();

}  // namespace tovik
