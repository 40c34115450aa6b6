// The global operator new and delete of a test program, replaced so that the program can count
// its allocations or make them fail. The program defines onAllocation, which operator new calls
// first and which may throw std::bad_alloc; include this header in one of its files only.
#ifndef MORVEX_TESTS_REPLACED_NEW_HPP
#define MORVEX_TESTS_REPLACED_NEW_HPP

#include <cstdlib>
#include <new>

void onAllocation(std::size_t size);

void* operator new(std::size_t size) {
    onAllocation(size);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

#endif  // MORVEX_TESTS_REPLACED_NEW_HPP
