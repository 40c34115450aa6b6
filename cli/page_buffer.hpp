// A buffer whose bytes start on a page boundary. A read into memory at an odd distance from a
// page (where malloc puts large blocks: 16 bytes past one) copies several times slower on some
// processors, the kernel's copy from the page cache included, since the copy then runs at a
// different alignment from the file's pages. Its bytes are not zeroed: they are read into
// before they are read.
#ifndef MORVEX_CLI_PAGE_BUFFER_HPP
#define MORVEX_CLI_PAGE_BUFFER_HPP

#include <cstddef>
#include <cstdint>
#include <memory>

namespace morvex::cli {

class PageBuffer {
public:
    static constexpr std::size_t kPage = 4096;

    explicit PageBuffer(std::size_t size) : m_bytes(new char[size + kPage - 1]), m_size(size) {
        const auto at = reinterpret_cast<std::uintptr_t>(m_bytes.get());
        m_data = m_bytes.get() + (kPage - at % kPage) % kPage;
    }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    // A move keeps the bytes where they are.
    PageBuffer(PageBuffer&&) noexcept = default;
    PageBuffer& operator=(PageBuffer&&) noexcept = default;

    char* data() { return m_data; }
    std::size_t size() const { return m_size; }

private:
    std::unique_ptr<char[]> m_bytes;
    char* m_data = nullptr;
    std::size_t m_size = 0;
};

}  // namespace morvex::cli

#endif  // MORVEX_CLI_PAGE_BUFFER_HPP
