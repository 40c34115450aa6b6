// The DLL entry drives the application object: constructed, then InitInstance at load;
// ExitInstance, then destroyed at unload; a refused InitInstance fails the load and skips
// ExitInstance. Observed through the probe DLL, which records into the environment.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string events() {
    char buffer[256] = "";
    const DWORD length = GetEnvironmentVariableA("MORVEX_PROBE_EVENTS", buffer, sizeof buffer);
    return std::string(buffer, length < sizeof buffer ? length : 0);
}

void startRecording(const char* initMode) {
    SetEnvironmentVariableA("MORVEX_PROBE_EVENTS", nullptr);
    SetEnvironmentVariableA("MORVEX_PROBE_INIT", initMode);
}

TEST(DllEntry, InitAtLoadExitAtUnload) {
    startRecording(nullptr);
    HMODULE probe = LoadLibraryA("morvex_probe.dll");
    ASSERT_NE(probe, nullptr) << "LoadLibrary failed: " << GetLastError();
    EXPECT_EQ(events(), "constructed init");
    ASSERT_TRUE(FreeLibrary(probe));
    EXPECT_EQ(events(), "constructed init exit destroyed");
}

TEST(DllEntry, RefusedInitFailsTheLoad) {
    startRecording("refuse");
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);
    HMODULE probe = LoadLibraryA("morvex_probe.dll");
    const DWORD error = GetLastError();
    SetErrorMode(oldMode);
    EXPECT_EQ(probe, nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    EXPECT_EQ(events(), "constructed init destroyed");
    EXPECT_EQ(GetModuleHandleA("morvex_probe.dll"), nullptr);
}

}  // namespace
