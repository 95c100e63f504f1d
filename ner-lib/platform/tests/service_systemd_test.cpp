// The systemd back end against a systemctl stand-in that records its arguments and answers
// "show" from a file, and once against the real user manager where the machine has one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/faultpoint.h"
#include "platform/service.h"
#include "platform/tests/service_test_util.h"

namespace {

// The script finds its files through $0, so each copy keeps its record and answers in its own
// folder. A call is recorded before the exit file is looked at, so a refused call still shows up.
// "$*" joins the arguments with single spaces, which is the form the tests compare. The loop looks
// for "show" at any position, so it is also found behind a leading "--user".
const char kRecorder[] = "#!/bin/sh\n"
                         "d=$(dirname \"$0\")\n"
                         "printf '%s\\n' \"$*\" >> \"$d/calls\"\n"
                         "if [ -f \"$d/exit\" ]; then cat \"$d/stderr\" >&2; exit $(cat \"$d/exit\"); fi\n"
                         "for a in \"$@\"; do [ \"$a\" = show ] && cat \"$d/show\"; done\n"
                         "exit 0\n";

// Where the fault-point hook of a test writes.
std::string g_calls;

// Each test gets a new fixture object, so units, recorded calls and canned answers do not carry
// over from one test to the next.
class SystemdBackend : public ::testing::Test {
protected:
    // The folder has to exist before the script is written into it, and mode 0755 makes the script
    // executable. The first answer is a stopped unit, so a test can call Start without preparing a
    // state.
    void SetUp() override {
        ASSERT_EQ(0, ::mkdir(m_root.Path("bin").c_str(), 0755));
        svctest::WriteFile(m_root.Path("bin/systemctl"), kRecorder, 0755);
        Show("ActiveState=inactive\nSubState=dead\nMainPID=0\n");
    }
    std::unique_ptr<CNerSystemdServiceBackend> Backend(NerSystemdScope scope = NerSystemdScope::System) {
        return std::make_unique<CNerSystemdServiceBackend>(scope, m_root.Path("bin/systemctl"));
    }
    void Show(const std::string& text) { svctest::WriteFile(m_root.Path("bin/show"), text); }
    // Makes every later systemctl call fail, whatever its subcommand, until Succeed is called.
    // Both files are needed, since the script prints the one before exiting with the number in the
    // other.
    void FailWith(int status, const std::string& message) {
        svctest::WriteFile(m_root.Path("bin/exit"), std::to_string(status) + "\n");
        svctest::WriteFile(m_root.Path("bin/stderr"), message + "\n");
    }
    // Removing the exit file is enough: the script reads the stderr file only while the exit file
    // exists.
    void Succeed() { ::unlink(m_root.Path("bin/exit").c_str()); }
    // The calls since the last look.
    std::vector<std::string> Calls() {
        // Reading and then deleting the record is what makes the next look start empty. When
        // nothing was called there is no record file, and that has to come out as an empty list.
        std::string text = svctest::ReadFile(m_root.Path("bin/calls"));
        ::unlink(m_root.Path("bin/calls").c_str());
        std::vector<std::string> lines;
        size_t pos = 0;
        while (pos < text.size()) {
            // Every record ends in a newline, from the script's printf as well as from the
            // fault-point hook, so each pass finds one. For "a\nb\n" the ends are 1 and 3, and pos
            // then reaches 4, the size, which ends the loop.
            size_t end = text.find('\n', pos);
            lines.push_back(text.substr(pos, end - pos));
            pos = end + 1;
        }
        return lines;
    }
    std::string UnitPath(const std::string& unit) { return m_root.Path("etc/systemd/system/" + unit); }

    static NerScServiceConfig Config(const std::string& name, DWORD startType = SERVICE_AUTO_START) {
        NerScServiceConfig c;
        c.name = name;
        c.displayName = name + " display";
        c.commandLine = "/opt/kr/kr-server -service";
        c.startType = startType;
        return c;
    }

    // The backend is handed just the systemctl path, not a unit folder, yet its units are expected
    // under this root. The root therefore has to outlive every use of a backend.
    svctest::PlatformRoot m_root;
};

} // namespace

TEST_F(SystemdBackend, CreateWritesOneUnitAndLinksItIntoTheManager) {
    auto backend = Backend();
    NerScError err;
    ASSERT_TRUE(backend->Create(Config("Kr Server"), err)) << err.detail;
    // The space, code 0x20, is written as \x20 in the file name. The doubled backslash is C++
    // quoting for a single one.
    std::string path = UnitPath("Kr\\x20Server.service");
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    // The mask drops the file type from st_mode and keeps the permission bits together with
    // setuid, setgid and sticky.
    EXPECT_EQ(0644u, st.st_mode & 07777);
    EXPECT_NE(std::string::npos, svctest::ReadFile(path).find("X-Korvelan-Service=Kr\\x20Server\n"));
    EXPECT_EQ((std::vector<std::string>{"link --runtime -- " + path, "daemon-reload",
                                        "enable --runtime -- Kr\\x20Server.service"}),
              Calls());

    EXPECT_FALSE(backend->Create(Config("Kr Server"), err));
    EXPECT_EQ(ERROR_SERVICE_EXISTS, err.code);
    EXPECT_TRUE(backend->Exists("Kr Server", err));
    NerScServiceConfig back;
    ASSERT_TRUE(backend->ReadConfig("Kr Server", back, err));
    EXPECT_EQ("Kr Server display", back.displayName);
    EXPECT_EQ("/opt/kr/kr-server -service", back.commandLine);
    // No temporary file is left beside the unit.
    std::vector<std::string> names;
    // The list has to give back the name with its space, not the escaped file name, and a leftover
    // file taken for a unit would add a second entry.
    ASSERT_TRUE(backend->List(names, err));
    EXPECT_EQ(std::vector<std::string>{"Kr Server"}, names);
}

TEST_F(SystemdBackend, ADemandStartedServiceIsNotEnabledAndAChangeDisablesOrEnables) {
    auto backend = Backend();
    NerScError err;
    ASSERT_TRUE(backend->Create(Config("Kr", SERVICE_DEMAND_START), err)) << err.detail;
    EXPECT_EQ((std::vector<std::string>{"link --runtime -- " + UnitPath("Kr.service"), "daemon-reload"}),
              Calls());
    // The unit is already linked, so a change needs just a reload and then enable or disable
    // according to the new start type.
    NerScServiceConfig c = Config("Kr", SERVICE_AUTO_START);
    c.commandLine = "/opt/kr/other";
    ASSERT_TRUE(backend->WriteConfig(c, err)) << err.detail;
    EXPECT_EQ((std::vector<std::string>{"daemon-reload", "enable --runtime -- Kr.service"}), Calls());
    c.startType = SERVICE_DEMAND_START;
    ASSERT_TRUE(backend->WriteConfig(c, err)) << err.detail;
    EXPECT_EQ((std::vector<std::string>{"daemon-reload", "disable --runtime -- Kr.service"}), Calls());
    EXPECT_NE(std::string::npos,
              svctest::ReadFile(UnitPath("Kr.service")).find("ExecStart=\"/opt/kr/other\"\n"));
}

TEST_F(SystemdBackend, UnitsOfOtherProgramsAreNeverTouched) {
    std::string foreign = "[Unit]\nDescription=someone else's\n[Service]\nExecStart=/bin/true\n";
    // No Create has run yet that could have made the folder, so the test makes it for its own
    // file.
    std::filesystem::create_directories(m_root.Path("etc/systemd/system"));
    svctest::WriteFile(UnitPath("Foreign.service"), foreign);
    auto backend = Backend();
    NerScError err;
    // The foreign unit lacks the X- marker line that Create writes. Its name is therefore unknown
    // to Exists but still taken for Create.
    EXPECT_FALSE(backend->Exists("Foreign", err));
    EXPECT_EQ(ERROR_SERVICE_DOES_NOT_EXIST, err.code);
    EXPECT_FALSE(backend->Create(Config("Foreign"), err));
    EXPECT_EQ(ERROR_SERVICE_EXISTS, err.code);
    EXPECT_FALSE(backend->Delete("Foreign", err));
    EXPECT_FALSE(backend->Start("Foreign", err));
    std::vector<std::string> names;
    ASSERT_TRUE(backend->List(names, err));
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(foreign, svctest::ReadFile(UnitPath("Foreign.service")));
    // The refusals come before any systemctl call, so not even a "show" is recorded.
    EXPECT_TRUE(Calls().empty());
}

TEST_F(SystemdBackend, StartAndStopFollowTheStateTheManagerShows) {
    auto backend = Backend();
    NerScError err;
    ASSERT_TRUE(backend->Create(Config("Kr"), err)) << err.detail;
    // Drops the calls made by Create, so that the count below covers Start alone.
    Calls();

    ASSERT_TRUE(backend->Start("Kr", err)) << err.detail;
    std::vector<std::string> calls = Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(
        "show -p LoadState,ActiveState,SubState,MainPID,Result,ExecMainStatus,StatusErrno -- Kr.service",
        calls[0]);
    EXPECT_EQ("start --no-block -- Kr.service", calls[1]);

    Show("ActiveState=active\nSubState=running\nMainPID=77\n");
    // Start asks for the state first, so a running unit is refused.
    EXPECT_FALSE(backend->Start("Kr", err));
    EXPECT_EQ(ERROR_SERVICE_ALREADY_RUNNING, err.code);
    NerScStatus status;
    ASSERT_TRUE(backend->QueryStatus("Kr", status, err));
    EXPECT_EQ(SERVICE_RUNNING, status.currentState);
    EXPECT_EQ(77u, status.processId);
    Calls();
    // The canned answer still says active here, so the pending state comes from the accepted stop
    // and not from a new look at the manager.
    ASSERT_TRUE(backend->Stop("Kr", status, err)) << err.detail;
    EXPECT_EQ(SERVICE_STOP_PENDING, status.currentState);
    EXPECT_EQ("stop --no-block -- Kr.service", Calls().back());

    Show("ActiveState=deactivating\nSubState=stop-sigterm\n");
    EXPECT_FALSE(backend->Stop("Kr", status, err));
    EXPECT_EQ(ERROR_SERVICE_CANNOT_ACCEPT_CTRL, err.code);
    // A failed unit counts as stopped: Stop is refused, but still fills in the status.
    // Result=exit-code with ExecMainStatus=12 becomes the service-specific error 12.
    Show("ActiveState=failed\nResult=exit-code\nExecMainStatus=12\n");
    EXPECT_FALSE(backend->Stop("Kr", status, err));
    EXPECT_EQ(ERROR_SERVICE_NOT_ACTIVE, err.code);
    EXPECT_EQ(ERROR_SERVICE_SPECIFIC_ERROR, status.win32ExitCode);
    EXPECT_EQ(12u, status.serviceSpecificExitCode);
    Calls();

    // The removal reaches the disk before the manager is told: the hook writes its point into
    // the same record as the systemctl stand-in.
    g_calls = m_root.Path("bin/calls");
    // The lambda captures nothing, so the path reaches it through g_calls. It opens the file in
    // append mode for each point, which keeps its lines in order with those the script appends.
    NerSetFaultPointHookForTesting(
        [](const char* point) { std::ofstream(g_calls, std::ios::app) << point << "\n"; });
    ASSERT_TRUE(backend->Delete("Kr", err)) << err.detail;
    // The hook is process-wide state and would otherwise go on writing during later tests.
    NerSetFaultPointHookForTesting(nullptr);
    EXPECT_EQ((std::vector<std::string>{"disable --runtime -- Kr.service", "systemd: unit folder synced",
                                        "daemon-reload"}),
              Calls());
    EXPECT_NE(0, ::access(UnitPath("Kr.service").c_str(), F_OK));
    EXPECT_FALSE(backend->Exists("Kr", err));
}

// A service named like an option ("--root=/", "-H host") must reach systemctl as a unit name,
// never as an option: the name is escaped and every call ends its options with "--".
TEST_F(SystemdBackend, ANameThatLooksLikeAnOptionStaysAUnitName) {
    auto backend = Backend();
    NerScError err;
    ASSERT_TRUE(backend->Create(Config("--root"), err)) << err.detail;
    // Only the leading dash is escaped, as \x2d; the second one stays. The unit name no longer
    // begins with a dash.
    const std::string unit = "\\x2d-root.service";
    EXPECT_EQ(0, ::access(UnitPath(unit).c_str(), F_OK));
    EXPECT_EQ((std::vector<std::string>{"link --runtime -- " + UnitPath(unit), "daemon-reload",
                                        "enable --runtime -- " + unit}),
              Calls());
    ASSERT_TRUE(backend->Start("--root", err)) << err.detail;
    std::vector<std::string> calls = Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ("start --no-block -- " + unit, calls[1]);
    // The unit name is 17 characters long and "-- " adds 3, so this compares the last 20
    // characters of the "show" call.
    EXPECT_EQ(calls[0].substr(calls[0].size() - unit.size() - 3), "-- " + unit);
    ASSERT_TRUE(backend->Delete("--root", err)) << err.detail;
    EXPECT_EQ((std::vector<std::string>{"disable --runtime -- " + unit, "daemon-reload"}), Calls());
}

TEST_F(SystemdBackend, FailuresOfSystemctlBecomeErrorNumbersWithItsMessage) {
    auto backend = Backend();
    NerScError err;
    ASSERT_TRUE(backend->Create(Config("Kr"), err)) << err.detail;
    struct Case {
        int status;
        std::string message;
        DWORD code;
    };
    // The exit status alone does not settle the code: three rows share status 1 and differ in
    // their message, two giving ERROR_NOT_SUPPORTED and one ERROR_INTERNAL_ERROR.
    const Case cases[] = {
        {5, "Unit Kr.service not found.", ERROR_SERVICE_DOES_NOT_EXIST},
        {4, "Access denied", ERROR_ACCESS_DENIED},
        {1, "System has not been booted with systemd as init system (PID 1). Can't operate.",
         ERROR_NOT_SUPPORTED},
        {1, "Failed to connect to bus: No medium found", ERROR_NOT_SUPPORTED},
        {1, "Job failed for a reason of its own", ERROR_INTERNAL_ERROR},
    };
    for (const Case& c : cases) {
        FailWith(c.status, c.message);
        NerScStatus status;
        EXPECT_FALSE(backend->QueryStatus("Kr", status, err));
        EXPECT_EQ(c.code, err.code) << c.message;
        EXPECT_NE(std::string::npos, err.detail.find(c.message)) << err.detail;
        EXPECT_NE(std::string::npos, err.detail.find("exit status " + std::to_string(c.status)))
            << err.detail;
    }
}

TEST_F(SystemdBackend, ACreateTheManagerRefusesLeavesNoUnitBehind) {
    auto backend = Backend();
    // All calls fail from here on, so Create is already refused at its first one, after the unit
    // file was written.
    FailWith(1, "Failed to reload daemon: Access denied");
    NerScError err;
    EXPECT_FALSE(backend->Create(Config("Kr"), err));
    EXPECT_NE(std::string::npos, err.detail.find("Failed to reload daemon")) << err.detail;
    EXPECT_NE(0, ::access(UnitPath("Kr.service").c_str(), F_OK));
    Succeed();
    // A unit file left over from the refused attempt would make this fail with
    // ERROR_SERVICE_EXISTS.
    EXPECT_TRUE(backend->Create(Config("Kr"), err)) << err.detail;
}

TEST_F(SystemdBackend, AMissingSystemctlIsNotSupported) {
    CNerSystemdServiceBackend backend(NerSystemdScope::System, m_root.Path("bin/no-such-systemctl"));
    NerScError err;
    EXPECT_FALSE(backend.Create(Config("Kr"), err));
    EXPECT_EQ(ERROR_NOT_SUPPORTED, err.code);
    EXPECT_NE(std::string::npos, err.detail.find("not installed")) << err.detail;
}

TEST_F(SystemdBackend, TheUserScopeHasItsOwnFolderAndAsksTheUsersManager) {
    auto backend = Backend(NerSystemdScope::User);
    NerScError err;
    ASSERT_TRUE(backend->Create(Config("Kr"), err)) << err.detail;
    std::string path = m_root.Path("config/systemd/user/Kr.service");
    EXPECT_EQ(0, ::access(path.c_str(), F_OK));
    std::vector<std::string> calls = Calls();
    // Without this check an empty record would let the loop below pass without testing anything.
    ASSERT_FALSE(calls.empty());
    for (const std::string& call : calls)
        EXPECT_EQ(0u, call.rfind("--user ", 0)) << call;
    EXPECT_NE(std::string::npos, svctest::ReadFile(path).find("WantedBy=default.target\n"));
}

// Once through a real systemd user manager: create, start, query, stop and delete a service
// whose program tells the manager it is ready and ends on SIGTERM.
TEST(SystemdReal, AUserServiceRunsAndStops) {
    CNerSystemdServiceBackend probe(NerSystemdScope::User);
    std::string out, text;
    int status = -1;
    NerScError probeErr;
    // The call itself can fail, or systemctl can run and report a nonzero status; either one skips
    // the test.
    if (!probe.RunSystemctl({"show-environment"}, out, text, status, probeErr) || status != 0)
        GTEST_SKIP() << "no systemd user manager on this machine (systemctl --user show-environment failed)";
    svctest::PlatformRoot root;
    CNerSystemdServiceBackend backend(NerSystemdScope::User);
    NerScServiceConfig c;
    // The process id keeps test runs going on at the same time from using the same unit name.
    c.name = "kr-test-" + std::to_string(::getpid());
    c.displayName = "Korvelan test service";
    c.startType = SERVICE_DEMAND_START;
    // A leading '@' in NOTIFY_SOCKET stands for the zero byte of an abstract socket address, which
    // chr(0) puts back. int() returns 0 and never 1, so iter(int,1) does not end and the program
    // pauses until SIGTERM makes it exit with status 0.
    c.commandLine = "/usr/bin/python3 -c \"import os,socket,signal,sys; a=os.environ['NOTIFY_SOCKET']; "
                    "a=chr(0)+a[1:] if a[0]=='@' else a; s=socket.socket(socket.AF_UNIX,socket.SOCK_DGRAM); "
                    "s.sendto(b'READY=1',a); signal.signal(signal.SIGTERM,lambda *x: sys.exit(0)); "
                    "[signal.pause() for _ in iter(int,1)]\"";
    NerScError err;
    ASSERT_TRUE(backend.Create(c, err)) << err.detail;
    EXPECT_TRUE(backend.Start(c.name, err)) << err.detail;
    NerScStatus state;
    // The manager's own state is the only thing to wait on; the guard only ends a hang.
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(backend.QueryStatus(c.name, state, err)) << err.detail;
        if (state.currentState == SERVICE_RUNNING)
            break;
        // 300 rounds of 100 ms give the service about 30 seconds. The loop can also end by running
        // out, so the state is checked again after it.
        backend.Sleep(100);
    }
    EXPECT_EQ(SERVICE_RUNNING, state.currentState);
    EXPECT_NE(0u, state.processId);
    EXPECT_TRUE(backend.Stop(c.name, state, err)) << err.detail;
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(backend.QueryStatus(c.name, state, err)) << err.detail;
        if (state.currentState == SERVICE_STOPPED)
            break;
        backend.Sleep(100);
    }
    EXPECT_EQ(SERVICE_STOPPED, state.currentState);
    // The program leaves through sys.exit(0), so the stop has to be reported without an error.
    EXPECT_EQ(0u, state.win32ExitCode);
    EXPECT_TRUE(backend.Delete(c.name, err)) << err.detail;
}
