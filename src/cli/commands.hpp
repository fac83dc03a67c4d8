// The run operations of the nine commands, each declared beside its argument
// record in the room that implements it.
#pragma once

#include "cli/cli_args.hpp"
