// Messages on standard error, "morvex: TEXT", and how bytes from the input or the command line
// are shown in them: as one line of printable ASCII, so that a tag, a file name or an option
// value can neither forge a message line nor send an escape sequence to the terminal.
#ifndef MORVEX_CLI_MESSAGE_HPP
#define MORVEX_CLI_MESSAGE_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvex::cli {

// Writes "morvex: TEXT\n" to standard error in one write.
void message(std::string_view text);

// "morvex: TEXT\n", for messages written later, several at once, by writeMessages.
std::string messageLine(std::string_view text);

// Writes lines made by messageLine to standard error.
void writeMessages(std::string_view lines);

// `bytes` with control bytes, bytes from 0x7f and the backslash as \xNN and \\ (and, when
// `quoted`, the double quote as \" and the whole between double quotes). Of a text longer than
// `limit` bytes only the first `limit` are shown, followed by "..." and " (N bytes)", N being
// `size`, the size of the whole text, of which `bytes` may hold only the first part.
std::string shown(std::string_view bytes, std::uint64_t size, std::size_t limit, bool quoted);

// A tag in a message: quoted, cut after 40 bytes.
std::string shownTag(std::string_view bytes, std::uint64_t size);

// A file name or an option value in a message: unquoted, never cut.
std::string shownName(std::string_view name);

// A file name or an option value in a message, between double quotes.
std::string quotedName(std::string_view name);

}  // namespace morvex::cli

#endif  // MORVEX_CLI_MESSAGE_HPP
