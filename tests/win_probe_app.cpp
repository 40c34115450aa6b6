// A DLL built from the application stand-in and the DLL entry with an application object of its
// own, which writes what happens to it into the process environment (MORVEX_PROBE_EVENTS), where
// the host can still read it after the DLL is gone. MORVEX_PROBE_INIT=refuse makes InitInstance
// refuse the load.
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/application.hpp"

namespace {

void record(const char* event) {
    char buffer[256] = "";
    const DWORD length = GetEnvironmentVariableA("MORVEX_PROBE_EVENTS", buffer, sizeof buffer);
    std::string events(buffer, length < sizeof buffer ? length : 0);
    if (!events.empty()) events += ' ';
    events += event;
    SetEnvironmentVariableA("MORVEX_PROBE_EVENTS", events.c_str());
}

class ProbeApp : public morvex::internal::platform::CApplication {
public:
    ProbeApp() : CApplication("morvex_probe") { record("constructed"); }
    ~ProbeApp() override { record("destroyed"); }

    bool InitInstance() override {
        record("init");
        char mode[16] = "";
        GetEnvironmentVariableA("MORVEX_PROBE_INIT", mode, sizeof mode);
        return std::strcmp(mode, "refuse") != 0;
    }
    int ExitInstance() override {
        record("exit");
        return 0;
    }
};

ProbeApp theProbeApp;

}  // namespace
