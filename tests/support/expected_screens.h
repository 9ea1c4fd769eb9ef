// The console output of the default review screen as the in-memory platform
// captures it, shared by the driver tests.

#ifndef TORVAPEX_TESTS_SUPPORT_EXPECTED_SCREENS_H_
#define TORVAPEX_TESTS_SUPPORT_EXPECTED_SCREENS_H_

namespace torvapex {

// Standard output of the fake is not a terminal, so each clear is one form
// feed. The user's Enter is echoed by the console, not by the program, so
// nothing follows "? " in the captured output.
inline constexpr char kDefaultScreen[] =
    "\f"
    "---------------------------\n"
    "TORVAPEX 0.1\n"
    "\n"
    "Current working parameters:\n"
    "---------------------------\n"
    "Working directory .............. [ .\\ ]\n"
    "Input file ..................... [ kelbrant.fa ]\n"
    "Output file .................... [ kelbrant-digested.csv ]\n"
    "Fragment length bin size ....... [ 5 ]\n"
    "Maximum fragment length bin .... [ 1000 ]\n"
    "Number of enzymes (1 to 50) .... [ 2 ]\n"
    "Enzyme( 1 )= NlaIII - 5' CATG\\ 3' with cut offset position  4 \n"
    "Enzyme( 1 )= NlaIII - 3' \\GTAC 5' with cut offset position  0 \n"
    "Enzyme( 2 )= MluCI - 5' \\AATT 3' with cut offset position  0 \n"
    "Enzyme( 2 )= MluCI - 3' TTAA\\ 5' with cut offset position  4 \n"
    "\n"
    "Are the current working parameters good (y/n) .. [ n ]? ";
inline constexpr char kConfirmed[] =
    "Working parameters are confirmed. Press enter to continue. ";

}  // namespace torvapex

#endif  // TORVAPEX_TESTS_SUPPORT_EXPECTED_SCREENS_H_
