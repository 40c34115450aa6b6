/*
 * Gives access to the included option table and help text, and formats an option for messages.
 */
#include "option_table.hpp"

#include <string>

#include "message.hpp"
#include "morvex.h"
#include "morvex_convert.h"

namespace morvex::cli {
namespace {

#include "option_table.inc"

}  // namespace

std::span<const OptionEntry> optionTable() {
    return kOptions;
}

std::string_view usageText() {
    // Leaves out the terminating null; kUsage has to stay an array for sizeof to give its length.
    return {kUsage, sizeof kUsage - 1};
}

std::string optionShown(const OptionEntry& entry, std::string_view value) {
    std::string text = std::string("--") + entry.name;
    switch (entry.kind) {
        case ValueKind::Flag:
            return text;
        case ValueKind::Choice:
            return text + "=" + shownName(value);
        case ValueKind::Number:
            return text + " " + shownName(value);
        // Text, Key and File: the quotes keep an empty value visible.
        default:
            return text + " " + quotedName(value);
    }
}

}  // namespace morvex::cli
