#include "cli/cli.hpp"

int main(int argc, char** argv) { return tovik::cli_main(argc, argv); }
