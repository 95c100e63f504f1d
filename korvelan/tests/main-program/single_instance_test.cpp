// One instance per user: the command line quoted for the receiver's split, the hand-off block,
// the search with its eleven tries, the hand-off and wake-up of a window of this process, and two
// processes: a second start (this test program started again) that hands its block to the
// test's receiver window, or gives up on a receiver that never answers.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "korvelan/main-program/single-instance.h"
#include "korvelan/tests/main-program/startup_support.h"
#include "windows/system/NerSysInfo.h"

namespace NER::test {
namespace {

// ---- quoting ------------------------------------------------------------------------------

struct QuoteCase {
    const char* name;
    std::vector<std::u16string> words;
    const char16_t* line;
};

class JoinTable : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(JoinTable, TheReceiversSplitGivesTheSameWords) {
    const QuoteCase& c = GetParam();
    NerCmdLineArgs args;
    for (const std::u16string& w : c.words)
        args.m_args.Add(CStringW(w.c_str()));
    const CStringW line = KrJoinCmdLineArgs(args);
    EXPECT_EQ(std::u16string(line.GetString()), std::u16string(c.line));
    CNerArray<CStringW> back;
    NerSplitCommandLine(back, line.GetString());
    ASSERT_EQ(back.GetCount(), args.m_args.GetCount()) << Narrow(line);
    for (uint32_t i = 0; i < back.GetCount(); ++i)
        EXPECT_EQ(std::u16string(back[i].GetString()), c.words[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Words, JoinTable,
    ::testing::Values(QuoteCase{"Plain", {u"/min", u"sync", u"job"}, u"/min sync job"},
                      QuoteCase{"Blank", {u"sync", u"my job"}, u"sync \"my job\""},
                      QuoteCase{"Empty", {u"/f1=", u"", u"x"}, u"/f1= \"\" x"},
                      QuoteCase{"Quote", {u"say \"hi\""}, u"\"say \\\"hi\\\"\""},
                      QuoteCase{"QuoteAlone", {u"a\"b"}, u"\"a\\\"b\""},
                      QuoteCase{"BackslashesBeforeQuote", {u"a\\\"b"}, u"\"a\\\\\\\"b\""},
                      QuoteCase{"TrailingBackslashInQuotes", {u"C:\\my dir\\"}, u"\"C:\\my dir\\\\\""},
                      QuoteCase{"BackslashesKeptOutsideQuotes",
                                {u"C:\\dir\\", u"\\\\srv\\share"},
                                u"C:\\dir\\ \\\\srv\\share"},
                      QuoteCase{"Tab", {u"a\tb"}, u"\"a\tb\""},
                      QuoteCase{"NotAscii",
                                {u"/f1=/home/j\u00f6rg/\u6587\u4ef6 x"},
                                u"\"/f1=/home/j\u00f6rg/\u6587\u4ef6 x\""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the block ----------------------------------------------------------------------------

TEST(HandOffBlock, GuidThenBothTextsEachWithItsZero) {
    const std::vector<BYTE> block = KrBuildHandOffBlock(CStringW(u"/min \"a b\""), CStringW(u"/home/u/p"));
    const BYTE guid[16] = {0x7E, 0x2B, 0x1C, 0x6F, 0x4A, 0x3D, 0x59, 0x4E,
                           0x9B, 0x21, 0x7C, 0x0D, 0x5E, 0x8A, 0x4F, 0x13};
    ASSERT_EQ(block.size(), 16u + (10 + 1) * 2 + (9 + 1) * 2);
    EXPECT_EQ(std::memcmp(block.data(), guid, 16), 0);
    EXPECT_EQ(block[16], '/');
    EXPECT_EQ(block[17], 0);
    EXPECT_EQ(block[16 + 20], 0);
    EXPECT_EQ(block[16 + 21], 0);
    EXPECT_EQ(block.back(), 0);
    CStringW line, profile;
    ASSERT_TRUE(KrReadHandOffBlock(block.data(), block.size(), line, profile));
    EXPECT_EQ(Narrow(line), "/min \"a b\"");
    EXPECT_EQ(Narrow(profile), "/home/u/p");
}

TEST(HandOffBlock, PortableProfileStillCarriesTheFirstGuid) {
    EXPECT_EQ(Narrow(KrMainWindowClassName(true)), "{A83E5F02-91C4-4B7D-8E36-2F5D0C9B7A61}");
    EXPECT_EQ(Narrow(KrInstanceLockName(false)), "Local\\{6F1C2B7E-3D4A-4E59-9B21-7C0D5E8A4F13}");
    const std::vector<BYTE> block = KrBuildHandOffBlock(CStringW(u"x"), CStringW(u"y"));
    EXPECT_EQ(block[0], 0x7E);
}

TEST(HandOffBlock, WhatIsNotAHandOffIsRefused) {
    std::vector<BYTE> good = KrBuildHandOffBlock(CStringW(u"abc"), CStringW(u"/p"));
    CStringW line, profile;
    EXPECT_FALSE(KrReadHandOffBlock(good.data(), 15, line, profile)) << "shorter than the GUID";
    EXPECT_FALSE(KrReadHandOffBlock(nullptr, 0, line, profile));
    std::vector<BYTE> other = good;
    other[5] ^= 1;
    EXPECT_FALSE(KrReadHandOffBlock(other.data(), other.size(), line, profile)) << "another GUID";
    EXPECT_FALSE(KrReadHandOffBlock(good.data(), good.size() - 2, line, profile))
        << "profile without its zero";
    EXPECT_FALSE(KrReadHandOffBlock(good.data(), 16 + 4, line, profile)) << "line cut";
    EXPECT_TRUE(KrReadHandOffBlock(good.data(), good.size(), line, profile));
}

TEST(HandOffTimeout, OnlyAShorterWaitIsTaken) {
    const struct {
        const char* value;
        DWORD ms;
    } cases[] = {{nullptr, 90000}, {"1500", 1500}, {"0", 90000},
                 {"90001", 90000}, {"12x", 90000}, {"-5", 90000}};
    for (const auto& c : cases) {
        if (c.value == nullptr)
            ::unsetenv("KR_HANDOFF_TIMEOUT_MS");
        else
            ::setenv("KR_HANDOFF_TIMEOUT_MS", c.value, 1);
        EXPECT_EQ(KrHandOffTimeoutMs(), c.ms) << (c.value ? c.value : "unset");
    }
    ::unsetenv("KR_HANDOFF_TIMEOUT_MS");
}

// ---- in one process ----------------------------------------------------------------------

// Holds the instance lock on a thread of its own, as a running instance would, until told.
class LockHolder {
public:
    LockHolder() {
        m_thread = std::thread([this] {
            CKrInstanceLock lock;
            const bool taken = lock.TryTake(KrInstanceLockName(false));
            {
                std::lock_guard<std::mutex> g(m_m);
                m_taken = taken;
                m_ready = true;
            }
            m_cv.notify_all();
            std::unique_lock<std::mutex> g(m_m);
            m_cv.wait(g, [this] { return m_stop; });
        });
        std::unique_lock<std::mutex> g(m_m);
        m_cv.wait(g, [this] { return m_ready; });
    }
    ~LockHolder() { Stop(); }
    bool Taken() const { return m_taken; }
    void Stop() {
        {
            std::lock_guard<std::mutex> g(m_m);
            m_stop = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::mutex m_m;
    std::condition_variable m_cv;
    bool m_ready = false, m_taken = false, m_stop = false;
    std::thread m_thread;
};

struct Received {
    std::vector<std::vector<BYTE>> blocks;
    std::vector<WPARAM> commands;
};
Received g_received;
WNDPROC g_dialogProc = nullptr;

LRESULT ReceiverProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_COPYDATA) {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
        const auto* p = static_cast<const BYTE*>(cds->lpData);
        g_received.blocks.emplace_back(p, p + cds->cbData);
        return 1;
    }
    if (m == WM_COMMAND) {
        g_received.commands.push_back(wp);
        return 0;
    }
    return g_dialogProc != nullptr ? CallWindowProcW(g_dialogProc, h, m, wp, lp)
                                   : DefWindowProcW(h, m, wp, lp);
}

class InstanceTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        ASSERT_TRUE(NER::gui::NerGuiInitialize(&m_backend));
        g_received = {};
        g_dialogProc = nullptr;
        m_hooks.showError = [this](const CStringW& text) { m_errors.push_back(Narrow(text)); };
        m_hooks.waitOneSecond = [this] {
            ++m_seconds;
            if (m_onSecond)
                m_onSecond(m_seconds);
        };
    }
    void TearDown() override {
        NER::gui::NerGuiShutdown();
        // The stand-in class goes with its windows: the program's own frame registers its class
        // under this name.
        UnregisterClassW(KrMainWindowClassName(false).GetString(), nullptr);
        StartupTest::TearDown();
    }
    HWND MakeMainWindow(bool visible) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = ReceiverProc;
        const CStringW cls = KrMainWindowClassName(false);
        wc.lpszClassName = cls.GetString();
        // Another test of this program may have left the class with a procedure of its own.
        UnregisterClassW(cls.GetString(), nullptr);
        if (RegisterClassExW(&wc) == 0)
            return nullptr;
        return CreateWindowExW(0, cls.GetString(), u"Korvelan",
                               WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0), 0, 0, 300, 200, nullptr,
                               nullptr, nullptr, nullptr);
    }

    KrInstanceHooks m_hooks;
    std::vector<std::string> m_errors;
    std::function<void(int)> m_onSecond;
};

TEST_F(InstanceTest, FirstStartTakesTheLockAndASecondLockCannot) {
    CKrInstanceLock lock;
    KrInstanceRequest request;
    int code = -99;
    ASSERT_TRUE(KrEnsureSingleInstance(request, m_hooks, lock, code));
    EXPECT_TRUE(lock.IsHeld());
    bool otherTook = true;
    std::thread([&] {
        CKrInstanceLock other;
        otherTook = other.TryTake(KrInstanceLockName(false));
    }).join();
    EXPECT_FALSE(otherTook) << "held by the first";
    lock.Release();
    std::thread([&] {
        CKrInstanceLock other;
        otherTook = other.TryTake(KrInstanceLockName(false));
    }).join();
    EXPECT_TRUE(otherTook) << "released";
    EXPECT_EQ(m_seconds, 0);
}

TEST_F(InstanceTest, ElevenFailedSearchesThenExitOne) {
    LockHolder holder;
    ASSERT_TRUE(holder.Taken());
    CKrInstanceLock lock;
    KrInstanceRequest request;
    request.cmdLine = u"/min";
    int code = -99;
    EXPECT_FALSE(KrEnsureSingleInstance(request, m_hooks, lock, code));
    EXPECT_EQ(code, 1);
    EXPECT_EQ(m_seconds, 11);
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_EQ(m_errors[0], "Korvelan is already running and we cannot find its window:\n");
    EXPECT_FALSE(lock.IsHeld());
}

TEST_F(InstanceTest, AnInstanceThatEndsWhileWeSearchLeavesUsTheFirst) {
    auto holder = std::make_unique<LockHolder>();
    ASSERT_TRUE(holder->Taken());
    m_onSecond = [&](int n) {
        if (n == 3)
            holder->Stop();
    };
    CKrInstanceLock lock;
    KrInstanceRequest request;
    int code = -99;
    EXPECT_TRUE(KrEnsureSingleInstance(request, m_hooks, lock, code));
    EXPECT_TRUE(lock.IsHeld());
    EXPECT_EQ(m_seconds, 3);
    EXPECT_TRUE(m_errors.empty());
}

struct HandOverCase {
    const char* name;
    const char16_t* cmdLine;
    const char16_t* current;
    bool visible;
    bool forceTray;
    bool forceMini;
    bool handed;
    bool woken; // WM_COMMAND 32801
};

class HandOverTable : public InstanceTest, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(HandOverTable, BlockAndWakeAsTheStartAsks) {
    const HandOverCase& c = GetParam();
    LockHolder holder;
    HWND main = MakeMainWindow(c.visible);
    ASSERT_NE(main, nullptr);
    CKrInstanceLock lock;
    KrInstanceRequest request;
    request.cmdLine = c.cmdLine;
    request.cmdLineForLog = c.cmdLine;
    request.current = c.current;
    request.profileFolder = u"/home/u/second";
    request.forceTray = c.forceTray;
    request.forceMiniMode = c.forceMini;
    int code = -99;
    EXPECT_FALSE(KrEnsureSingleInstance(request, m_hooks, lock, code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(m_seconds, 0);
    ASSERT_EQ(g_received.blocks.size(), c.handed ? 1u : 0u);
    if (c.handed) {
        CStringW line, profile;
        ASSERT_TRUE(
            KrReadHandOffBlock(g_received.blocks[0].data(), g_received.blocks[0].size(), line, profile));
        EXPECT_EQ(std::u16string(line.GetString()), c.cmdLine);
        EXPECT_EQ(Narrow(profile), "/home/u/second");
    }
    EXPECT_EQ(g_received.commands.size(), c.woken ? 1u : 0u);
    if (c.woken)
        EXPECT_EQ(g_received.commands[0], static_cast<WPARAM>(kKrCmdFullMode));
    EXPECT_TRUE(m_errors.empty());
    DestroyWindow(main);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, HandOverTable,
    ::testing::Values(
        HandOverCase{"EmptyHidden", u"", u"", false, false, false, false, true},
        HandOverCase{"EmptyShown", u"", u"", true, false, false, false, false},
        HandOverCase{"JobHidden", u"sync \"my job\"", u"sync", false, false, false, true, true},
        HandOverCase{"Min", u"/min", u"/min", false, false, false, true, false},
        HandOverCase{"Tray", u"/tray", u"/tray", false, false, false, true, false},
        HandOverCase{"ForceTray", u"/forcetray", u"/forcetray", false, false, false, true, false},
        HandOverCase{"MiniWin", u"/miniwin", u"/miniwin", false, false, false, true, false},
        HandOverCase{"ForceMiniWin", u"/forceminiwin", u"/forceminiwin", false, false, false, true, false},
        HandOverCase{"TrayPolicy", u"", u"", false, true, false, false, false},
        HandOverCase{"MiniPolicy", u"x", u"x", false, false, true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A running instance that shows only a message box is found by the box's marker.
TEST_F(InstanceTest, AMarkedBoxReceivesTheHandOff) {
    LockHolder holder;
    HWND box = CreateWindowExW(0, u"#32770", u"Korvelan", WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, 0, 200, 100,
                               nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(box, nullptr);
    CreateWindowExW(0, u"Static", kKrDialogMarker, WS_CHILD, 0, 0, 0, 0, box,
                    reinterpret_cast<HMENU>(static_cast<intptr_t>(13749)), nullptr, nullptr);
    g_dialogProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ReceiverProc)));
    EXPECT_EQ(KrFindRunningInstanceWindow(false), box);
    CKrInstanceLock lock;
    KrInstanceRequest request;
    request.cmdLine = u"/miniwin";
    request.current = u"/miniwin";
    int code = -99;
    EXPECT_FALSE(KrEnsureSingleInstance(request, m_hooks, lock, code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(g_received.blocks.size(), 1u);
    SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_dialogProc));
    DestroyWindow(box);
}

// ---- two processes -------------------------------------------------------------------------

constexpr const char* kChildArgs = "KR_KSTART_SECOND_ARGS";
constexpr const char* kChildBoxes = "KR_KSTART_SECOND_BOXES";

// The second start: this program again, running the whole start-up over the test's platform
// root; its boxes go to a file, its exit code is the start-up's.
class SecondStart {
public:
    SecondStart(const std::vector<std::string>& words, const std::string& boxes, const char* timeoutMs) {
        std::string joined;
        for (const std::string& w : words)
            joined += w + "\n";
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setenv(kChildArgs, joined.c_str(), 1);
            ::setenv(kChildBoxes, boxes.c_str(), 1);
            ::setenv("KR_HANDOFF_TIMEOUT_MS", timeoutMs, 1);
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0)
                ::dup2(null, 1);
            char self[] = "/proc/self/exe";
            char filter[] = "--gtest_filter=SecondStart.DISABLED_Run";
            char also[] = "--gtest_also_run_disabled_tests";
            char* argv[] = {self, filter, also, nullptr};
            ::execv(self, argv);
            ::_exit(127);
        }
    }
    ~SecondStart() {
        // A receiver may have reaped it without WaitServing seeing that (a child a signal ended
        // leaves no code; a wait past the limit): then the number is another program's to have.
        siginfo_t info{};
        if (m_pid > 0 && !m_reaped &&
            ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            ::kill(m_pid, SIGKILL);
            int status;
            ::waitpid(m_pid, &status, 0);
        }
    }
    // Its exit code once it ended, serving the test's windows meanwhile; -1000 when it did not.
    int WaitServing(int maxSeconds = 60) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(maxSeconds);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_reaped = true;
                return WIFEXITED(status) ? static_cast<signed char>(WEXITSTATUS(status)) : -1000;
            }
            if (m_reapedElsewhere != nullptr && *m_reapedElsewhere != -1000) {
                m_reaped = true;
                return *m_reapedElsewhere;
            }
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&m);
            ::usleep(2000);
        }
        return -1000;
    }
    pid_t Pid() const { return m_pid; }
    // Where a receiver that collected the child itself leaves its code.
    void ReapedBy(const int* code) { m_reapedElsewhere = code; }

private:
    const int* m_reapedElsewhere = nullptr;
    pid_t m_pid = -1;
    bool m_reaped = false;
};

TEST(SecondStart, DISABLED_Run) {
    const char* argsText = std::getenv(kChildArgs);
    ASSERT_NE(argsText, nullptr);
    ::alarm(60);
    NerCmdLineArgs args;
    std::string all = argsText;
    for (size_t at = 0, next; (next = all.find('\n', at)) != std::string::npos; at = next + 1)
        args.m_args.Add(Wide(all.substr(at, next - at)));
    NER::gui::CNerHeadlessBackend backend;
    std::ofstream boxes(std::getenv(kChildBoxes));
    KrStartupHooks hooks;
    hooks.initModule = [&] {
        const bool up = NER::gui::NerGuiInitialize(&backend);
        NER::gui::NerGuiListenForPeers(true);
        return up;
    };
    hooks.termModule = [] { NER::gui::NerGuiShutdown(); };
    hooks.showBox = [&](const CStringW& text, UINT type, UINT) {
        // The language step's notice lets the start go on; only the failures count here.
        if (type == MB_ICONINFORMATION)
            return IDOK;
        boxes << Narrow(text) << "\n--\n";
        boxes.flush();
        return -1;
    };
    hooks.waitOneSecond = [] {};
    hooks.runMainWindow = [&](const KrMainWindowStart&) {
        boxes << "MAIN WINDOW\n--\n";
        return true;
    };
    hooks.forceElevated = 0;
    const int code = KrRunMainProgram(args, SW_SHOWNORMAL, hooks);
    boxes.close();
    ::_exit(code & 0xFF);
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool g_neverAnswer = false;
pid_t g_waitFor = -1;
int g_childCode = -1000;

LRESULT TwoProcessReceiverProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_COPYDATA && g_neverAnswer) {
        // A hung instance: it answers only once the second start has given up and ended.
        int status = 0;
        if (::waitpid(g_waitFor, &status, 0) == g_waitFor)
            g_childCode = WIFEXITED(status) ? static_cast<signed char>(WEXITSTATUS(status)) : -1000;
        return 0;
    }
    return ReceiverProc(h, m, wp, lp);
}

class TwoProcessTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        ::unsetenv("KR_HANDOFF_TIMEOUT_MS");
        ASSERT_TRUE(NER::gui::NerGuiInitialize(&m_backend));
        NER::gui::NerGuiListenForPeers(true);
        g_received = {};
        g_neverAnswer = false;
        m_secondProfile = m_root + "/second-profile";
        std::filesystem::create_directories(m_secondProfile);
        ASSERT_TRUE(m_lock.TryTake(KrInstanceLockName(false)));
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = TwoProcessReceiverProc;
        const CStringW cls = KrMainWindowClassName(false);
        wc.lpszClassName = cls.GetString();
        UnregisterClassW(cls.GetString(), nullptr);
        ASSERT_NE(RegisterClassExW(&wc), 0);
        m_window = CreateWindowExW(0, cls.GetString(), u"Korvelan", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                   nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
    }
    void TearDown() override {
        if (m_window != nullptr)
            DestroyWindow(m_window);
        m_lock.Release();
        NER::gui::NerGuiListenForPeers(false);
        NER::gui::NerGuiShutdown();
        UnregisterClassW(KrMainWindowClassName(false).GetString(), nullptr);
        StartupTest::TearDown();
    }

    std::string m_secondProfile;
    CKrInstanceLock m_lock;
    HWND m_window = nullptr;
};

TEST_F(TwoProcessTest, TheReceiverReadsTheGuidTheWordsAndTheProfile) {
    const std::string boxes = m_root + "/boxes.txt";
    const std::vector<std::string> words = {"/profile=" + m_secondProfile, "sync", "my job",
                                            "/password1=s3cret", "C:\\dir\\"};
    SecondStart second(words, boxes, "20000");
    EXPECT_EQ(second.WaitServing(), 0);
    EXPECT_EQ(ReadFile(boxes), "");
    ASSERT_EQ(g_received.blocks.size(), 1u);
    const std::vector<BYTE>& block = g_received.blocks[0];
    const BYTE guid[4] = {0x7E, 0x2B, 0x1C, 0x6F};
    ASSERT_GE(block.size(), 16u);
    EXPECT_EQ(std::memcmp(block.data(), guid, 4), 0);
    CStringW line, profile;
    ASSERT_TRUE(KrReadHandOffBlock(block.data(), block.size(), line, profile));
    EXPECT_EQ(Narrow(profile), m_secondProfile);
    CNerArray<CStringW> back;
    NerSplitCommandLine(back, line.GetString());
    ASSERT_EQ(back.GetCount(), words.size()) << Narrow(line);
    for (uint32_t i = 0; i < back.GetCount(); ++i)
        EXPECT_EQ(Narrow(back[i]), words[i]);
    // Hidden: the second start asked for the full window.
    ASSERT_EQ(g_received.commands.size(), 1u);
    EXPECT_EQ(g_received.commands[0], static_cast<WPARAM>(kKrCmdFullMode));
    // Its log names what it handed over, the password masked.
    std::string log;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_secondProfile))
        if (entry.path().extension() == ".log")
            log += ReadFile(entry.path().string());
    EXPECT_NE(log.find("=== bRunningAlready=1"), std::string::npos) << log;
    EXPECT_NE(log.find("Command line sent to Korvelan: "), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_NE(log.find("----- Korvelan has finished -----"), std::string::npos);
}

TEST_F(TwoProcessTest, AReceiverThatNeverAnswersGivesExitOneAfterTheTimeout) {
    const std::string boxes = m_root + "/boxes.txt";
    g_neverAnswer = true;
    SecondStart second({"/profile=" + m_secondProfile, "/min"}, boxes, "1500");
    g_waitFor = second.Pid();
    g_childCode = -1000;
    second.ReapedBy(&g_childCode);
    const auto start = std::chrono::steady_clock::now();
    // The receiver's handler returns only once the child ended.
    EXPECT_EQ(second.WaitServing(), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(ReadFile(boxes), "Cannot send command line to the running instance of Korvelan:\n/profile=" +
                                   m_secondProfile + " /min\n--\n");
}

} // namespace
} // namespace NER::test
