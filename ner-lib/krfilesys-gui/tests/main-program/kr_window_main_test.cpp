// The window programs' entry: the secrets of the command line leave the process's own argument
// vector (what /proc/<pid>/cmdline shows every local user) while the program's start-up still
// gets them, and a start-up failure shown before the module step opens the window layer for
// its box. Each case runs in a child process: the entry changes the process for good (its
// arguments, whether it may dump its core, the layer).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "portable/system/ner-cmdargs.h"
// After the words' type, which the entry takes for granted.
#include "krfilesys-gui/main-program/kr-window-main.h"
#include "portable/system/ner-textconv.h"

namespace {

// The hooks the entry fills in and wraps, as the programs' start-up records have them.
struct TestHooks {
    std::function<bool()> initModule;
    std::function<void()> termModule;
    std::function<int(const CStringW& text, UINT type, UINT seconds)> showBox;
};

// Runs the body in a child process; its exit code.
int InChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(WindowProgramEntry, SecretsLeaveTheArgumentsAndTheStartUpStillGetsThem) {
    const std::vector<std::string> words{"/profile=/tmp/p",
                                         "/smtp-passwd=s3cret",
                                         "/password2=two words",
                                         "/f1=sftp://bob:pw@host/d",
                                         "sync",
                                         "J"};
    const std::vector<std::string> shown{"/profile=/tmp/p",
                                         "/smtp-passwd=******",
                                         "/password2=*********",
                                         "/f1=sftp://bob:**@host/d",
                                         "sync",
                                         "J"};
    const int rc = InChild([&] {
        // One block of NUL-ended words, as the kernel keeps a process's arguments.
        std::string block = "korvelan";
        block.push_back('\0');
        std::vector<size_t> starts;
        for (const std::string& w : words) {
            starts.push_back(block.size());
            block += w;
            block.push_back('\0');
        }
        std::vector<char*> argv{block.data()};
        for (size_t at : starts)
            argv.push_back(block.data() + at);
        argv.push_back(nullptr);
        int bad = 0;
        const int code = NER::KrWindowProgramMain(
            static_cast<int>(argv.size() - 1), argv.data(), TestHooks{},
            [&](NerCmdLineArgs& args, TestHooks&) {
                // The start-up reads the words as they were typed.
                if (args.m_args.GetCount() != words.size())
                    return 1;
                for (size_t i = 0; i < words.size(); ++i)
                    if (std::string(NerWideToUtf8(args.m_args[static_cast<uint32_t>(i)]).GetString()) !=
                        words[i])
                        bad |= 2;
                // And the process's arguments no longer hold them.
                for (size_t i = 0; i < words.size(); ++i)
                    if (std::string(block.data() + starts[i]) != shown[i])
                        bad |= 4;
                return 0;
            });
        return code | bad;
    });
    EXPECT_EQ(rc & 2, 0) << "the start-up lost a word";
    EXPECT_EQ(rc & 4, 0) << "a secret stayed in the arguments, or another word changed";
    EXPECT_EQ(rc, 0);
}

TEST(WindowProgramEntry, ABoxBeforeTheModuleStepOpensTheWindowLayer) {
    const int rc = InChild([] {
        ::setenv("KR_GUI_BACKEND", "headless", 1);
        char name[] = "korvelan";
        char* argv[] = {name, nullptr};
        TestHooks hooks;
        bool layerWhenShown = false;
        hooks.showBox = [&](const CStringW&, UINT, UINT) {
            layerWhenShown = NER::gui::NerGuiGetBackend() != nullptr;
            return static_cast<int>(IDOK);
        };
        const int code = NER::KrWindowProgramMain(1, argv, hooks, [](NerCmdLineArgs&, TestHooks& h) {
            // A profile that cannot be used: the start ends before its module step.
            h.showBox(CStringW(u"Profile folder '/x' cannot be file"), MB_ICONERROR, 30);
            return 9;
        });
        if (code != 9)
            return 1;
        if (!layerWhenShown)
            return 2;
        // The entry lets go of the layer it opened.
        return NER::gui::NerGuiGetBackend() == nullptr ? 0 : 3;
    });
    EXPECT_NE(rc, 2) << "the box had no window layer to show in";
    EXPECT_EQ(rc, 0);
}

} // namespace
