// The module object: created when the library is loaded, it owns the one translator until the
// library is unloaded.
#ifndef MORVEX_ENGINE_MORVEX_APP_HPP
#define MORVEX_ENGINE_MORVEX_APP_HPP

#include "../platform/application.hpp"
#include "translator.hpp"

namespace morvex::internal {

class CMorvexApp : public platform::CApplication {
public:
    CMorvexApp();
    ~CMorvexApp() override;

    bool InitInstance() override;
    int ExitInstance() override;

    CMorvex& translator() { return *m_translator; }

private:
    CMorvex* m_translator;
};

// The library's one module object.
extern CMorvexApp theApp;

}  // namespace morvex::internal

#endif  // MORVEX_ENGINE_MORVEX_APP_HPP
