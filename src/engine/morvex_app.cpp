#include "morvex_app.hpp"

namespace morvex::internal {

CMorvexApp::CMorvexApp() : CApplication("morvex"), m_translator(new CMorvex) {}

CMorvexApp::~CMorvexApp() {
    delete m_translator;
}

bool CMorvexApp::InitInstance() {
    return true;
}

int CMorvexApp::ExitInstance() {
    return 1;
}

CMorvexApp theApp;

#if !defined(_WIN32)
// Defined after theApp: built after it at load, destroyed before it at unload.
platform::ModuleEntry theModuleEntry;
#endif

}  // namespace morvex::internal
