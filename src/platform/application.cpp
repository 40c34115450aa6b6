/*
 * Keeps one pointer to the module's application object, set by its constructor, through which the
 * attach and detach hooks reach the virtual InitInstance and ExitInstance.
 */
#include "application.hpp"

namespace morvex::internal::platform {
namespace {

CApplication* gCurrentApp = nullptr;

}  // namespace

CApplication::CApplication(const char* appName) : m_appName(appName) {
    gCurrentApp = this;
}

CApplication::~CApplication() {
    // A later object may have taken the pointer over, and destroying an earlier one must not clear
    // it.
    if (gCurrentApp == this) gCurrentApp = nullptr;
}

bool CApplication::InitInstance() {
    return true;
}

int CApplication::ExitInstance() {
    return 0;
}

CApplication* CApplication::current() {
    return gCurrentApp;
}

bool attachModule() {
    CApplication* app = CApplication::current();
    // Having no application object counts as a refused load.
    return app != nullptr && app->InitInstance();
}

void detachModule() {
    if (CApplication* app = CApplication::current()) app->ExitInstance();
}

ModuleEntry::ModuleEntry() : m_attached(attachModule()) {}

ModuleEntry::~ModuleEntry() {
    if (m_attached) detachModule();
}

}  // namespace morvex::internal::platform
