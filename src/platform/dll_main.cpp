// The DLL entry point of the Windows build. The C run-time's own entry constructs the module's
// static objects (the application object among them) before it calls DllMain for the process
// attach, and destroys them after DllMain has seen the process detach, so the application object
// exists at both calls.
#include <windows.h>

#include "application.hpp"

namespace {

// Whether InitInstance accepted the load. After a refused attach the run-time still calls DllMain
// with a process detach, which must not reach ExitInstance.
bool gAttached = false;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        // Nothing is kept per thread: spare every thread start and exit the call.
        DisableThreadLibraryCalls(instance);
        gAttached = morvex::internal::platform::attachModule();
        return gAttached ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
        if (gAttached) morvex::internal::platform::detachModule();
        gAttached = false;
        return TRUE;
    default:
        return TRUE;
    }
}
