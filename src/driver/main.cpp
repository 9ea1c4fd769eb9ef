/*
 * Passes argv[0] to runProgram, which never returns, so main needs no result.
 */
#include "driver/program_flow.h"

int main(int /*argc*/, char** argv) { torvapex::runProgram(argv[0]); }
