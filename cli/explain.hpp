// morvex --explain: what the positions of each tag mean, in words. A tag of exactly 15 bytes is
// positional and has one reading; any other is compact and has one reading per row that carries
// it, in table order, each headed "# row N: POSITIONAL". A reading is 15 lines of POSITION,
// CATEGORY, VALUE and MEANING, tab-separated; a blank line follows each tag.
#ifndef MORVEX_CLI_EXPLAIN_HPP
#define MORVEX_CLI_EXPLAIN_HPP

#include "options.hpp"

namespace morvex::cli {

// Explains each tag of the FILEs (standard input without one), one a line, on standard output;
// says on standard error which tags have no reading. Returns the exit status: 0, or 2 for a file
// that cannot be read or a write error.
int explainAll(const Options& options);

}  // namespace morvex::cli

#endif  // MORVEX_CLI_EXPLAIN_HPP
