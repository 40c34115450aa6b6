// The application stand-in and the load glue: InitInstance once the application object exists,
// ExitInstance before it goes, and the library's module object as the one application.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/application.hpp"

namespace {

using morvex::internal::platform::CApplication;
using morvex::internal::platform::ModuleEntry;

std::vector<std::string> gEvents;

class RecordingApp : public CApplication {
public:
    explicit RecordingApp(bool initResult) : CApplication("recording"), m_initResult(initResult) {}
    ~RecordingApp() override { gEvents.push_back("destroyed"); }
    bool InitInstance() override {
        gEvents.push_back("init");
        return m_initResult;
    }
    int ExitInstance() override {
        gEvents.push_back("exit");
        return 1;
    }

private:
    bool m_initResult;
};

TEST(Platform, GlueRunsInitAtLoadAndExitAtUnloadInOrder) {
    gEvents.clear();
    {
        RecordingApp app(true);
        EXPECT_EQ(CApplication::current(), &app);
        EXPECT_STREQ(app.appName(), "recording");
        ModuleEntry entry;
        EXPECT_TRUE(entry.attached());
        EXPECT_EQ(gEvents, (std::vector<std::string>{"init"}));
    }
    EXPECT_EQ(gEvents, (std::vector<std::string>{"init", "exit", "destroyed"}));
    EXPECT_EQ(CApplication::current(), nullptr);
}

TEST(Platform, FailedInitSkipsExit) {
    gEvents.clear();
    {
        RecordingApp app(false);
        ModuleEntry entry;
        EXPECT_FALSE(entry.attached());
    }
    EXPECT_EQ(gEvents, (std::vector<std::string>{"init", "destroyed"}));
}

TEST(Platform, NoApplicationMeansNoAttach) {
    ASSERT_EQ(CApplication::current(), nullptr);
    ModuleEntry entry;
    EXPECT_FALSE(entry.attached());
}

}  // namespace
