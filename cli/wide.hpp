// File names on Windows. The command keeps its arguments, and so every file name, in UTF-8 as on
// other systems; a name goes to the system in UTF-16, through the wide calls, since the 8-bit
// ones take it in the code page, which lacks most letters a name may hold.
#ifndef MORVEX_CLI_WIDE_HPP
#define MORVEX_CLI_WIDE_HPP

#include <string>
#include <string_view>

namespace morvex::cli {

// UTF-8 as UTF-16, for a wide call. A byte that is not UTF-8 becomes U+FFFD.
std::wstring widened(std::string_view text);

// UTF-16 from the system as UTF-8. A lone surrogate becomes U+FFFD.
std::string narrowed(std::wstring_view text);

}  // namespace morvex::cli

#endif  // MORVEX_CLI_WIDE_HPP
