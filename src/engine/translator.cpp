/*
 * Starts a walk over the table from a positional tag, hands rows after the first try to the scan
 * chosen for this processor, and finds rows by compact tag with a binary search.
 */
#include "translator.hpp"

#include <algorithm>
#include <cstring>

#include "row_scan.hpp"

namespace morvex::internal {

const char* CMorvex::toCompact(const char* positionalTag) {
    if (positionalTag == nullptr) return nullptr;
    m_input = positionalTag;
    return findFrom(m_input, 0);
}

std::int32_t CMorvex::scanFrom(const char* input, int length, std::int32_t start) {
    return scan::chosen()(input, length, start);
}

std::int32_t CMorvex::findCompactRow(const char* compact, std::int32_t start) {
    if (compact == nullptr || start < 0 || start >= kRowCount) return -1;
    if (internal::inputLength(compact) > kPositionalLength) return -1;
    const auto first = kTagTable.begin() + start;
    // lower_bound stops at the first of equal tags: for "CBP2", which rows 728 and 729 share, a
    // start of 0 gives 728, 729 gives 729, and 730 gives -1.
    const auto row = std::lower_bound(first, kTagTable.end(), compact,
                                      [](const TagRow& r, const char* tag) {
                                          return std::strncmp(r.compact, tag, kFieldWidth) < 0;
                                      });
    if (row == kTagTable.end() || std::strncmp(row->compact, compact, kFieldWidth) != 0) return -1;
    return static_cast<std::int32_t>(row - kTagTable.begin());
}

}  // namespace morvex::internal
