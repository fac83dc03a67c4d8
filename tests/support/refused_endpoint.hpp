// An address on the loopback interface where nothing listens.
#pragma once

#include <string>

namespace tovik::testing {

// "http://127.0.0.1:PORT" with a port that was free a moment ago.
std::string refused_endpoint();

}  // namespace tovik::testing
