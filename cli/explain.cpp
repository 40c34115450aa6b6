#include "explain.hpp"

#include <vector>

#include "input.hpp"
#include "message.hpp"
#include "morvex.h"
#include "output.hpp"
#include "page_buffer.hpp"
#include "signals.hpp"

namespace morvex::cli {
namespace {

constexpr std::size_t kBlock = std::size_t{1} << 16;
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// The bytes of a line kept while its end is still to come: a tag is never longer than a
// positional one, so a line longer than that is no tag and only its start is shown, with its
// size. Room for a byte-order mark, the start that messages show, and a CR.
constexpr std::size_t kHeld = 64;
static_assert(kHeld > kBom.size() + 40 + 1 && kHeld > MORVEX_MAX_TAG_LENGTH + kBom.size() + 1);

// A value the tagset does not define at its position.
const char* unknownValue(int language) {
    return language == MORVEX_LANGUAGE_CZECH ? "neznámá hodnota" : "unknown value";
}

// The lines of one reading: each position of the 15-byte `positional`.
void appendReading(std::string_view positional, int language, std::string& out) {
    for (int position = 1; position <= MORVEX_MAX_TAG_LENGTH; ++position) {
        const auto value = static_cast<unsigned char>(positional[position - 1]);
        const char* meaning = CMorvex_valueMeaning(position, value, language);
        out += std::to_string(position);
        out += '\t';
        out += CMorvex_positionName(position, language);
        out += '\t';
        // A tab, a control byte or a byte past ASCII is shown escaped, as in messages.
        const char byte = static_cast<char>(value);
        out += shown(std::string_view(&byte, 1), 1, 1, false);
        out += '\t';
        out += meaning != nullptr ? meaning : unknownValue(language);
        out += '\n';
    }
}

// Appends the explanation of `tag` to `out`. False when the tag has no reading.
bool explainTag(std::string_view tag, int language, std::string& out) {
    if (tag.size() == MORVEX_MAX_TAG_LENGTH) {
        appendReading(tag, language, out);
        return true;
    }
    // A compact tag is read through every row that carries it; no row holds a NUL byte.
    if (tag.find('\0') != std::string_view::npos) return false;
    const std::string compact(tag);
    bool found = false;
    std::int32_t row = -1;
    for (const char* positional = CMorvex_findPosFrom(compact.c_str(), 0, &row);
         positional != nullptr; positional = CMorvex_findPosFrom(compact.c_str(), row + 1, &row)) {
        out += "# row " + std::to_string(row) + ": " + positional + "\n";
        appendReading(positional, language, out);
        found = true;
    }
    return found;
}

class Explainer {
public:
    explicit Explainer(const Options& options)
        : m_options(options),
          m_language(options.language < 0 ? MORVEX_LANGUAGE_ENGLISH : options.language) {}

    int run() {
        const std::vector<std::string> standardInput{"-"};
        const std::vector<std::string>& files =
            m_options.files.empty() ? standardInput : m_options.files;
        m_input.refuse(fileIdOf(1));
        PageBuffer buffer(kBlock);
        for (const std::string& name : files) {
            if (!m_input.open(name)) {
                if (!writeOut()) return kTrouble;
                message(shownName(name) + ": " + m_input.error());
                m_trouble = true;
                continue;
            }
            m_name = shownName(name);
            m_line = 0;
            m_pending.clear();
            m_pendingSize = 0;
            for (;;) {
                const char* data = nullptr;
                const std::size_t got = m_input.read(buffer.data(), buffer.size(), data);
                if (got == 0 || stopSignal() != 0) break;
                take(std::string_view(data, got));
                if (m_failed) return kTrouble;
                // Someone typing, or a pipe that has no more for now, gets its answers.
                if ((m_out.size() >= kBlock || m_input.mayWait()) && !writeOut()) return kTrouble;
            }
            if (stopSignal() != 0) break;
            // A last line without newline is a tag too.
            if (m_pendingSize > 0) line(m_pending, m_pendingSize, m_pendingCr);
            if (!m_input.error().empty()) {
                if (!writeOut()) return kTrouble;
                message(m_name + ": " + m_input.error());
                m_trouble = true;
            }
            m_input.close();
        }
        if (!writeOut()) return kTrouble;
        if (stopSignal() != 0) return kTrouble;
        if (m_hidden > 0 && m_options.maxErrors > 0)
            message(std::to_string(m_hidden) + " more unknown tag" + (m_hidden == 1 ? "" : "s") +
                    " not shown");
        return m_trouble ? kTrouble : kOk;
    }

private:
    enum ExitStatus { kOk = 0, kTrouble = 2 };

    // Cuts the bytes into lines; of a line whose end is still to come, its first kHeld bytes are
    // kept for the next read, and its size.
    void take(std::string_view bytes) {
        for (std::size_t newline; (newline = bytes.find('\n')) != std::string_view::npos;) {
            const std::string_view piece = bytes.substr(0, newline);
            if (m_pendingSize == 0) {
                line(piece, piece.size(), piece.ends_with('\r'));
            } else {
                hold(piece);
                line(m_pending, m_pendingSize, m_pendingCr);
                m_pending.clear();
                m_pendingSize = 0;
            }
            bytes.remove_prefix(newline + 1);
        }
        hold(bytes);
    }

    void hold(std::string_view piece) {
        if (piece.empty()) return;
        if (m_pending.size() < kHeld) m_pending.append(piece.substr(0, kHeld - m_pending.size()));
        m_pendingSize += piece.size();
        m_pendingCr = piece.back() == '\r';
    }

    // A line of `size` bytes that begins with `head` (all of it, when it is short); `cr`: it
    // ends with a CR.
    void line(std::string_view head, std::uint64_t size, bool cr) {
        ++m_line;
        if (m_line == 1 && head.starts_with(kBom)) {
            head.remove_prefix(kBom.size());
            size -= kBom.size();
        }
        if (cr) {
            --size;
            if (head.size() > size) head.remove_suffix(1);
        }
        if (size == 0) return;  // no tag
        if (head.size() < size || !explainTag(head, m_language, m_out)) unknown(head, size);
        m_out += '\n';
    }

    void unknown(std::string_view tag, std::uint64_t size) {
        if (m_options.quiet) return;
        if (m_reported >= m_options.maxErrors) {
            ++m_hidden;
            return;
        }
        ++m_reported;
        // Said after the explanations of the lines before it.
        if (!writeOut()) return;
        message(m_name + ":" + std::to_string(m_line) + ": unknown tag " + shownTag(tag, size));
    }

    bool writeOut() {
        if (m_failed) return false;
        if (!m_out.empty() && !m_output.write(m_out)) {
            message(m_output.errorText());
            m_failed = true;
            return false;
        }
        m_out.clear();
        return true;
    }

    const Options& m_options;
    const int m_language;
    Input m_input;
    Output m_output;
    std::string m_out;      // explanations not yet written
    std::string m_pending;  // the start of a line whose end is still to come (kHeld bytes)
    std::uint64_t m_pendingSize = 0;  // and all its bytes so far
    bool m_pendingCr = false;         // its last byte is a CR
    std::string m_name;     // the input, as messages show it
    std::uint64_t m_line = 0;
    std::uint64_t m_reported = 0;
    std::uint64_t m_hidden = 0;
    bool m_trouble = false;
    bool m_failed = false;
};

}  // namespace

int explainAll(const Options& options) {
    Explainer explainer(options);
    return explainer.run();
}

}  // namespace morvex::cli
