// A small application class in place of a Windows application framework: a module has one
// application object, constructed with the module's name when the module is loaded. The load glue
// calls InitInstance once the module's static objects exist and ExitInstance before they are
// destroyed.
#ifndef MORVEX_PLATFORM_APPLICATION_HPP
#define MORVEX_PLATFORM_APPLICATION_HPP

namespace morvex::internal::platform {

class CApplication {
public:
    explicit CApplication(const char* appName);
    virtual ~CApplication();

    CApplication(const CApplication&) = delete;
    CApplication& operator=(const CApplication&) = delete;

    // Called at load; false makes the load fail where the platform allows it.
    virtual bool InitInstance();
    // Called at unload; the result is the module's exit code.
    virtual int ExitInstance();

    const char* appName() const { return m_appName; }

    // The module's application object, or null before it is constructed and after it is destroyed.
    static CApplication* current();

private:
    const char* m_appName;
};

// Load and unload hooks for the platform's entry glue.
bool attachModule();
void detachModule();

// On ELF systems there is no loader callback that runs after the static objects of a module are
// constructed, so the glue is a static object defined right after the application object in the
// same source: constructed after it (attach) and destroyed before it (detach).
class ModuleEntry {
public:
    ModuleEntry();
    ~ModuleEntry();

    ModuleEntry(const ModuleEntry&) = delete;
    ModuleEntry& operator=(const ModuleEntry&) = delete;

    // What InitInstance reported at load.
    bool attached() const { return m_attached; }

private:
    bool m_attached;
};

}  // namespace morvex::internal::platform

#endif  // MORVEX_PLATFORM_APPLICATION_HPP
