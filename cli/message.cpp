/*
 * Writes message lines to descriptor 2 and escapes bytes for display in them. The tag and name
 * helpers all go through shown, differing in limit and quotes. messageLine escapes nothing, so
 * untrusted bytes have to pass through one of those helpers before they reach it.
 */
#include "message.hpp"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace morvex::cli {

void message(std::string_view text) {
    writeMessages(messageLine(text));
}

std::string messageLine(std::string_view text) {
    std::string line = "morvex: ";
    line += text;
    line += '\n';
    return line;
}

void writeMessages(std::string_view lines) {
    const char* data = lines.data();
    std::size_t left = lines.size();
    // Standard error is unbuffered and may be shared: one write keeps the line whole.
    while (left > 0) {
#if defined(_WIN32)
        const int done = _write(2, data, static_cast<unsigned>(left));
#else
        const ssize_t done = ::write(2, data, left);
#endif
        // An error or a zero count ends the loop, dropping the rest unreported; a short write goes
        // on with what is left.
        if (done <= 0) return;
        data += done;
        left -= static_cast<std::size_t>(done);
    }
}

std::string shown(std::string_view bytes, std::uint64_t size, std::size_t limit, bool quoted) {
    std::string text = quoted ? "\"" : "";
    // Judged by size, since bytes may be just a prefix: 40 bytes of a 100-byte tag still get "..."
    // and " (100 bytes)".
    const bool cut = size > limit;
    if (bytes.size() > limit) bytes = bytes.substr(0, limit);
    for (const char byte : bytes) {
        // Unsigned, or a byte such as 0xe9 could turn negative and print as ffffffe9, cut short by
        // hex.
        const auto c = static_cast<unsigned char>(byte);
        if (c == '\\' || (quoted && c == '"')) {
            text += '\\';
            text += byte;
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            text += hex;
        } else {
            text += byte;
        }
    }
    if (cut) text += "...";
    if (quoted) text += '"';
    if (cut) text += " (" + std::to_string(size) + " bytes)";
    return text;
}

std::string shownTag(std::string_view bytes, std::uint64_t size) {
    constexpr std::size_t kShownInMessages = 40;
    return shown(bytes, size, kShownInMessages, true);
}

std::string shownName(std::string_view name) {
    return shown(name, name.size(), name.size(), false);
}

std::string quotedName(std::string_view name) {
    return shown(name, name.size(), name.size(), true);
}

}  // namespace morvex::cli
