// The store transport of the fuzzing build: instead of a connection it
// answers every exchange with the reply set here, so that the store client's
// handling of replies (XML documents, error bodies, headers) is fuzzed in
// process.
#pragma once

#include "store/http_transport.hpp"

namespace tovik::fuzz {

// The reply every following exchange gets: a body of a 2xx answer goes to the
// exchange's sink when it has one, as a connection would deliver it.
void set_stub_reply(HttpReply reply);

}  // namespace tovik::fuzz
