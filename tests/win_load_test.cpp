// morvex.dll as a Windows host uses it: LoadLibrary from the program's directory, every function
// looked up by name and by ordinal, walks through the functions so found, and unload.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "morvex.h"

namespace {

using ToCompactFn = const char*(MORVEX_CALL*)(const char*);
using NextFn = const char*(MORVEX_CALL*)(void);
using FindFn = const char*(MORVEX_CALL*)(const char*, std::int32_t, std::int32_t*);
using CountFn = std::int32_t(MORVEX_CALL*)(void);
using RowFn = const char*(MORVEX_CALL*)(std::int32_t);

struct Export {
    const char* name;
    WORD ordinal;
};

// The ordinals run from 1 to 25 without a gap, and the first test takes 26 to be unused. An added
// export needs an entry here and moves that probe up by one.
constexpr Export kExports[] = {
    {"CMorvex_toCompact", 1},  {"CMorvex_toCompactNext", 2}, {"CMorvex_toPos", 3},
    {"CMorvex_findFrom", 4},   {"CMorvex_findPosFrom", 5},   {"CMorvex_rowCount", 6},
    {"CMorvex_rowPositional", 7}, {"CMorvex_rowCompact", 8}, {"CMorvex_version", 9},
    {"CMorvexConverter_create", 10}, {"CMorvexConverter_free", 11},
    {"CMorvexConverter_setOption", 12}, {"CMorvexConverter_setText", 13},
    {"CMorvexConverter_setOutput", 14}, {"CMorvexConverter_setEvents", 15},
    {"CMorvexConverter_feed", 16}, {"CMorvexConverter_flush", 17},
    {"CMorvexConverter_nextInput", 18}, {"CMorvexConverter_finish", 19},
    {"CMorvexConverter_count", 20}, {"CMorvexConverter_unknownTag", 21},
    {"CMorvexConverter_errorText", 22}, {"CMorvex_positionName", 23},
    {"CMorvex_valueMeaning", 24},
    {"CMorvexConverter_lend", 25},
};

// MAKEINTRESOURCEA carries the ordinal in the low word of the name argument, which is how
// GetProcAddress tells it from a string. The cast checks nothing, so Fn has to match the
// function's real signature and calling convention. An ordinal that is not exported comes back as
// a null Fn.
template <typename Fn>
Fn byOrdinal(HMODULE dll, WORD ordinal) {
    const FARPROC address = GetProcAddress(dll, MAKEINTRESOURCEA(ordinal));
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(address));
}

// Googletest builds a new fixture for each test, so each one does its own LoadLibrary and
// FreeLibrary. A fatal failure in SetUp skips the test body but still runs TearDown, which
// therefore has to cope with a null handle.
class Dll : public testing::Test {
protected:
    void SetUp() override {
        m_dll = LoadLibraryA("morvex.dll");
        ASSERT_NE(m_dll, nullptr) << "LoadLibrary failed: " << GetLastError();
    }
    void TearDown() override {
        if (m_dll != nullptr) {
            EXPECT_TRUE(FreeLibrary(m_dll));
        }
    }

    // The walk through the functions at ordinals 1 and 2.
    std::vector<const char*> walk(const char* tag) const {
        const auto start = byOrdinal<ToCompactFn>(m_dll, 1);
        const auto next = byOrdinal<NextFn>(m_dll, 2);
        std::vector<const char*> answers;
        for (const char* c = start(tag); c != nullptr; c = next()) answers.push_back(c);
        return answers;
    }

    // Owns one load reference while not null. A test that frees the library itself must reset
    // this, or TearDown would release it a second time.
    HMODULE m_dll = nullptr;
};

TEST_F(Dll, EveryFunctionHasTheSameAddressByNameAndByOrdinal) {
    for (const auto& e : kExports) {
        const FARPROC byName = GetProcAddress(m_dll, e.name);
        // Needed beside the comparison below: a function missing under both its name and its
        // ordinal would give two nulls, which compare equal.
        EXPECT_NE(byName, nullptr) << e.name;
        EXPECT_EQ(byName, GetProcAddress(m_dll, MAKEINTRESOURCEA(e.ordinal))) << e.name;
    }
    EXPECT_EQ(GetProcAddress(m_dll, MAKEINTRESOURCEA(26)), nullptr);
    EXPECT_EQ(GetProcAddress(m_dll, "DllMain"), nullptr);
    // The leading underscore is the 32-bit decoration of C names; hosts must find the plain name
    // only.
    EXPECT_EQ(GetProcAddress(m_dll, "_CMorvex_toCompact"), nullptr);
}

TEST_F(Dll, WalksThroughTheFunctionsFoundByOrdinal) {
    auto strings = [](const std::vector<const char*>& answers) {
        return std::vector<std::string>(answers.begin(), answers.end());
    };
    EXPECT_EQ(strings(walk("NNFS1-----A----")),
              (std::vector<std::string>{"NFS1A", "NFSXA", "NFXXA"}));
    // The walk above has already received its closing null; asking once more must give null again
    // rather than restart.
    EXPECT_EQ(byOrdinal<NextFn>(m_dll, 2)(), nullptr);
    EXPECT_TRUE(walk("NNFS1-----A-----").empty());

    // The two CBP2 rows give two addresses, the same ones that row access and the reverse search
    // give for those rows.
    const auto cbp2 = walk("Cn-P2----------");
    ASSERT_EQ(strings(cbp2), (std::vector<std::string>{"CBP2", "CBP2"}));
    EXPECT_NE(cbp2[0], cbp2[1]);
    const auto findPos = byOrdinal<FindFn>(m_dll, 5);
    const auto rowCompact = byOrdinal<RowFn>(m_dll, 8);
    std::int32_t row = -1;
    // The search writes the row it found into row, and passing row + 1 resumes just after it. The
    // argument is evaluated before the call, so one variable can serve as both input and output.
    ASSERT_NE(findPos("CBP2", 0, &row), nullptr);
    EXPECT_EQ(rowCompact(row), cbp2[0]);
    ASSERT_NE(findPos("CBP2", row + 1, &row), nullptr);
    EXPECT_EQ(rowCompact(row), cbp2[1]);
    EXPECT_EQ(findPos("CBP2", row + 1, &row), nullptr);

    const auto find = byOrdinal<FindFn>(m_dll, 4);
    // The row pointer may be null when the caller wants only the answer. The comparison is of
    // addresses, so the index search and the walk must return the same string object.
    EXPECT_EQ(find("NNFS1-----A----", 0, nullptr), walk("NNFS1-----A----").front());
    EXPECT_EQ(byOrdinal<CountFn>(m_dll, 6)(), 1872);
    const auto rowPositional = byOrdinal<RowFn>(m_dll, 7);
    ASSERT_NE(rowPositional(0), nullptr);
    EXPECT_EQ(std::strlen(rowPositional(0)), 15u);
    // Valid rows are 0 to 1871, so the row count itself is the first index out of range.
    EXPECT_EQ(rowPositional(1872), nullptr);
    EXPECT_STREQ(byOrdinal<ToCompactFn>(m_dll, 3)("NFS1A"), "##Not Implemented");
    EXPECT_STREQ(byOrdinal<NextFn>(m_dll, 9)(), MORVEX_VERSION_STRING);
}

TEST_F(Dll, ReloadStartsWithAFreshWalk) {
    // Leave a walk half done: only a real unload and load forgets it.
    ASSERT_STREQ(byOrdinal<ToCompactFn>(m_dll, 1)("N"), "ABBRN");
    ASSERT_TRUE(FreeLibrary(m_dll));
    // Cleared before the next assertion, so that a failure there does not lead TearDown to free
    // the handle again.
    m_dll = nullptr;
    // FreeLibrary only drops one reference. If another were still held, the module would stay
    // mapped with its walk state, and the load below would return that same instance.
    ASSERT_EQ(GetModuleHandleA("morvex.dll"), nullptr);

    m_dll = LoadLibraryA("morvex.dll");
    ASSERT_NE(m_dll, nullptr);
    // The walk of "N" had many answers left, so surviving state would show up here as its second
    // answer instead of null.
    EXPECT_EQ(byOrdinal<NextFn>(m_dll, 2)(), nullptr);
}

}  // namespace
