// The scans behind CMorvex::findRow: each takes the rows in table order from a start row and
// returns the first row that matchRow accepts. Each first screens the rows on a few positions of
// the tag (part of speech, detailed part of speech, number, case), where a row character is
// either literal, '-' or 'X', and runs matchRow only on the rows that pass: a row the screen drops
// is one matchRow would refuse. The vector scans screen 16 or 32 rows per step.
#ifndef MORVEX_ENGINE_ROW_SCAN_HPP
#define MORVEX_ENGINE_ROW_SCAN_HPP

#include <cstdint>
#include <span>

// SSE2 (16 rows per step) and AVX2 (32 rows per step) are compiled with target attributes and
// chosen at run time, so a 32-bit build without -msse2 keeps them too. AVX2 stays out of Windows
// builds, where the compiler cannot promise the 32-byte stack alignment its spills would need.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#  define MORVEX_SCAN_SSE2 1
#  if !defined(_WIN32)
#    define MORVEX_SCAN_AVX2 1
#  endif
#endif

namespace morvex::internal::scan {

// Every scan takes the caller's tag, its length (0 to 15, measured by the caller) and a start row
// in 0 .. kRowCount, and returns the index of the first accepting row at or after it, or -1.
using Scan = std::int32_t (*)(const char* input, int length, std::int32_t start);

struct Path {
    const char* name;
    Scan find;
};

// The scans this processor runs, the portable one first and the widest last; findRow uses the
// last. Worked out on the first call.
std::span<const Path> paths();

// The last of paths().
Scan chosen();

}  // namespace morvex::internal::scan

#endif  // MORVEX_ENGINE_ROW_SCAN_HPP
