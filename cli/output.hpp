// Standard output: what the converter writes and the command's own text, written straight to
// the descriptor. A closed pipe ends the command at once and silently, as it ends other
// filters; any other failed write is kept for one message.
#ifndef MORVEX_CLI_OUTPUT_HPP
#define MORVEX_CLI_OUTPUT_HPP

#include <cstddef>
#include <string>
#include <string_view>

namespace morvex::cli {

class Output {
public:
    // Sets standard input and output to binary where the system has text modes.
    static void prepare();

    // Writes all of `data`. False when the write failed (then nothing more is written).
    bool write(const char* data, std::size_t size) noexcept;
    bool write(std::string_view text) { return write(text.data(), text.size()); }

    bool failed() const { return m_failed; }

    // "write error: No space left on device".
    std::string errorText() const;

private:
    bool m_failed = false;
    int m_error = 0;
};

}  // namespace morvex::cli

#endif  // MORVEX_CLI_OUTPUT_HPP
