// The taskbar on a Linux desktop: naming the program's launcher entry gives it taskbar buttons,
// every unowned window hears "TaskbarButtonCreated" once when it shows, and the taskbar list's
// progress goes out on the session bus as the launcher entry's Update signal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "platform-gui/api/win-taskbar.h"
#include "platform-gui/tests/support/atspi_bus.h"
#include "platform-gui/tests/support/gui_test_util.h"

namespace NER::gui::test {
namespace {

// Follows the launcher entry's name from the call that sets it to the signals on the bus. The name
// is state of the whole program: the taskbar buttons, the taskbar classes and the message to
// windows all depend on it, so the fixture clears it after each test. The last test starts a
// private bus with dbus-monitor listening on it, and UpdatesIn turns the monitor's text into
// values to compare.
class LauncherEntry : public GuiTest {
protected:
    void TearDown() override {
        NerGuiSetLauncherEntry(nullptr);
        GuiTest::TearDown();
    }
};

// A name is taken when it ends in ".desktop", has something before that and holds no slash. The
// button query, the name read back and the creation of the taskbar list must all agree with that
// answer.
TEST_F(LauncherEntry, ANamedLauncherGivesTheProgramTaskbarButtons) {
    struct Case {
        const char16_t* name;
        bool taken;
    };
    const Case cases[] = {
        {u"Korvelan.desktop", true},
        {u"a/b.desktop", false},
        {u"Korvelan", false},
        {u".desktop", false},
        {u"korvelan-grvopen.desktop", true},
    };
    for (const Case& c : cases) {
        // Copying unit by unit into a narrow string works because the names are plain ASCII.
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        // Cleared before each case, so a refused name is checked against an empty state and not
        // against the name taken before it.
        NerGuiSetLauncherEntry(nullptr);
        EXPECT_EQ(c.taken ? TRUE : FALSE, NerGuiSetLauncherEntry(c.name));
        EXPECT_EQ(c.taken ? TRUE : FALSE, NerGuiHasTaskbarButtons());
        char16_t buf[64] = {};
        EXPECT_EQ(c.taken ? std::char_traits<char16_t>::length(c.name) : 0u,
                  static_cast<size_t>(NerGuiGetLauncherEntry(buf, 64)));
        void* list = nullptr;
        const HRESULT hr = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_ALL, IID_ITaskbarList3, &list);
        EXPECT_EQ(c.taken ? S_OK : REGDB_E_CLASSNOTREG, hr);
        if (list != nullptr)
            static_cast<ITaskbarList3*>(list)->Release();
    }
    // Taken back, the program has none again.
    NerGuiSetLauncherEntry(nullptr);
    EXPECT_FALSE(NerGuiHasTaskbarButtons());
    void* list = nullptr;
    // The jump list's class goes away together with the taskbar list's.
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_DestinationList, nullptr, CLSCTX_ALL,
                                                    IID_ICustomDestinationList, &list));
}

// The two counted windows get the message by different ways: "before" is already visible when the
// launcher is named, "later" is hidden then and hears of it at its first show.
TEST_F(LauncherEntry, EveryWindowWithAButtonHearsOfItOnceWhenItShows) {
    const UINT created = RegisterWindowMessageW(u"TaskbarButtonCreated");
    std::map<HWND, int> heard;
    // Counts for each window apart, so a repeated message shows as 2 and a window that should hear
    // nothing shows as an extra key.
    Handlers()[created] = [&](HWND h, UINT, WPARAM, LPARAM, LRESULT& r) {
        ++heard[h];
        r = 0;
        return true;
    };
    HWND before = MakeTop("before", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    HWND later = MakeTop("later", WS_OVERLAPPEDWINDOW);
    Pump();
    EXPECT_TRUE(heard.empty()) << "no launcher named yet";
    ASSERT_TRUE(NerGuiSetLauncherEntry(u"Korvelan.desktop"));
    Pump();
    // Neither this window, which has an owner, nor the tool window below gets a taskbar button, so
    // both must be absent from the map.
    HWND owned = CreateWindowExW(0, u"TestWindow", u"owned", WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, 0, 100,
                                 100, before, nullptr, nullptr, nullptr);
    HWND tool = CreateWindowExW(WS_EX_TOOLWINDOW, u"TestWindow", u"tool", WS_POPUP | WS_VISIBLE, 0, 0, 100,
                                100, nullptr, nullptr, nullptr, nullptr);
    ShowWindow(later, SW_SHOW);
    Pump();
    // Hiding and showing again must not send the message a second time.
    ShowWindow(later, SW_HIDE);
    ShowWindow(later, SW_SHOW);
    Pump();
    EXPECT_EQ((std::map<HWND, int>{{before, 1}, {later, 1}}), heard);
    DestroyWindow(owned);
    DestroyWindow(tool);
}

// The Update signals a monitor of the session bus saw: the application's address and each
// entry's value as dbus-monitor writes it.
struct Update {
    std::string uri;
    // Kept as text, such as "0.42" or "true", so the test compares strings and no numbers are
    // parsed.
    std::map<std::string, std::string> values;
};
// Reads the monitor's output line by line. A line starting with "signal " opens a new Update or,
// for another signal, makes the lines after it be skipped. Within an Update the first string is
// the address, each later string is a key, and a double or boolean line gives the value of the
// latest key.
std::vector<Update> UpdatesIn(const std::vector<std::string>& lines) {
    std::vector<Update> out;
    bool in = false;
    std::string key;
    for (const std::string& l : lines) {
        if (l.rfind("signal ", 0) == 0) {
            in = l.find("interface=com.canonical.Unity.LauncherEntry; member=Update") != std::string::npos;
            if (in)
                out.push_back(Update());
            continue;
        }
        if (!in)
            continue;
        const size_t s = l.find("string \"");
        if (s != std::string::npos) {
            // The 8 is the length of the word string, a space and the opening quote. The text runs
            // to the last quote on the line.
            const std::string text = l.substr(s + 8, l.rfind('"') - s - 8);
            if (out.back().uri.empty())
                out.back().uri = text;
            else
                key = text;
            continue;
        }
        for (const char* type : {"double ", "boolean "}) {
            // Searched for anywhere in the line, since dbus-monitor writes the word variant in
            // front of the value.
            const size_t v = l.find(type);
            if (v != std::string::npos && !key.empty())
                out.back().values[key] = l.substr(v + std::strlen(type));
        }
    }
    return out;
}

// The order matters: the bus address is in the environment and the monitor is listening before the
// launcher is named, so the signals go to the private bus and none is sent unseen.
TEST_F(LauncherEntry, TheProgressGoesToTheLaunchersEntryOnTheSessionBus) {
    CPrivateA11yBus bus;
    ASSERT_TRUE(bus.Start(false));
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied because the pointer from getenv may no longer hold the old value once setenv has
    // changed the variable.
    const std::string kept = old != nullptr ? old : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
    CA11yClient monitor;
    ASSERT_TRUE(monitor.StartProgram({"/usr/bin/dbus-monitor", "--address", bus.Address(),
                                      "type='signal',interface='com.canonical.Unity.LauncherEntry'"},
                                     bus.Environment()));
    // Monitoring from the moment the bus took its name away.
    ASSERT_TRUE(monitor.WaitForLine([](const std::string& l) {
        return l.find("member=NameLost") != std::string::npos;
    })) << monitor.Text();

    ASSERT_TRUE(NerGuiSetLauncherEntry(u"Korvelan.desktop"));
    HWND h = MakeTop("main", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    void* p = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_ALL, IID_ITaskbarList3, &p));
    auto* list = static_cast<ITaskbarList3*>(p);
    struct Step {
        const char* what;
        std::function<void()> run;
        const char* progress;
        const char* visible;
        const char* urgent;
    };
    // The steps build on each other. 42 of 100 gives 0.42, and that value stays when the state
    // turns to an error and when the progress ends; only the visible and urgent flags change then.
    const Step steps[] = {
        {"running", [&] { list->SetProgressState(h, TBPF_NORMAL); }, "0", "true", "false"},
        {"at 42 of 100", [&] { list->SetProgressValue(h, 42, 100); }, "0.42", "true", "false"},
        {"failed", [&] { list->SetProgressState(h, TBPF_ERROR); }, "0.42", "true", "true"},
        {"done", [&] { list->SetProgressState(h, TBPF_NOPROGRESS); }, "0.42", "false", "false"},
    };
    // The number of signals already checked, so the wait below passes only on a newer one and not
    // on the last step's.
    size_t seen = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.run();
        // Each state is sent before the next is made: only the newest waits to be sent.
        ASSERT_TRUE(monitor.WaitForLine([&](const std::string&) {
            // The monitor's lines come in one by one, so a new Update may be only partly read. The
            // wait goes on until its urgent value is there, and the checks below rely on the other
            // two having come by then.
            return UpdatesIn(monitor.Seen()).size() > seen &&
                   UpdatesIn(monitor.Seen()).back().values.count("urgent") == 1;
        })) << monitor.Text();
        const std::vector<Update> updates = UpdatesIn(monitor.Seen());
        seen = updates.size();
        EXPECT_EQ("application://Korvelan.desktop", updates.back().uri);
        EXPECT_EQ(s.progress, updates.back().values.at("progress")) << monitor.Text();
        EXPECT_EQ(s.visible, updates.back().values.at("progress-visible")) << monitor.Text();
        EXPECT_EQ(s.urgent, updates.back().values.at("urgent")) << monitor.Text();
    }
    list->Release();
    DestroyWindow(h);
    NerGuiSetLauncherEntry(nullptr);
    monitor.Finish();
    // A variable that was not set before is removed again, not left as an empty string. That is
    // why the old pointer is tested and not the kept copy.
    if (old != nullptr)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace
} // namespace NER::gui::test
