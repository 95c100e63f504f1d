// The window programs' choice of backend by KR_GUI_BACKEND and DISPLAY, and its errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform-x11/choice/backend-choice.h"

namespace NER::gui {
namespace {

// Sets or unsets a variable for one test and puts it back after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had = false;
    std::string m_old;
};

TEST(GuiBackendChoice, ByTheVariablesWithClearErrors) {
    struct Row {
        const char* backend;
        const char* display;
        const char* name; // null: none, with the error
        const char* error;
    } rows[] = {
        {"headless", nullptr, "headless", ""},
        {"headless", ":0", "headless", ""},
        {nullptr, nullptr, nullptr,
         "no display: DISPLAY is not set (KR_GUI_BACKEND=headless runs without one)"},
        {"", "", nullptr, "no display: DISPLAY is not set (KR_GUI_BACKEND=headless runs without one)"},
        {"x11", "/nowhere/display:7", nullptr, "cannot open the X display \"/nowhere/display:7\""},
        {"wayland", ":0", nullptr, "KR_GUI_BACKEND=\"wayland\" names no backend (headless or x11)"},
    };
    for (const Row& r : rows) {
        ScopedEnv backend("KR_GUI_BACKEND", r.backend);
        ScopedEnv display("DISPLAY", r.display);
        std::string error;
        std::unique_ptr<INerGuiBackend> b = NerGuiOpenBackend(error);
        SCOPED_TRACE(std::string(r.backend ? r.backend : "(unset)") + " " +
                     (r.display ? r.display : "(unset)"));
        if (r.name == nullptr) {
            EXPECT_EQ(nullptr, b);
            EXPECT_EQ(r.error, error);
        } else {
            ASSERT_NE(nullptr, b);
            EXPECT_STREQ(r.name, b->GetName());
        }
    }
}

TEST(GuiBackendChoice, AMonitorDpiSettingThatCannotBeReadStopsTheStartWithItsReason) {
    ScopedEnv backend("KR_GUI_BACKEND", "x11");
    ScopedEnv display("DISPLAY", "/nowhere/display:7");
    ScopedEnv dpis("KR_GUI_MONITOR_DPI", "DP-1=144,HDMI-1=12");
    std::string error;
    EXPECT_EQ(nullptr, NerGuiOpenBackend(error));
    EXPECT_EQ("KR_GUI_MONITOR_DPI: \"HDMI-1=12\" is no monitor DPI: NAME=DPI with a DPI from 24 to 1000", error);
    ScopedEnv good("KR_GUI_MONITOR_DPI", "DP-1=144");
    EXPECT_EQ(nullptr, NerGuiOpenBackend(error));
    EXPECT_EQ("cannot open the X display \"/nowhere/display:7\"", error) << "read, then the display tried";
}

} // namespace
} // namespace NER::gui
