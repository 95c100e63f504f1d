// The installed program itself as root in private namespaces: a mount namespace in which
// systemctl is a recording stand-in (so the host's service manager is never asked), a network
// namespace whose firewall is its own, and a process namespace whose /proc shows only the test's
// processes. The post-install of each runner form writes units that systemd-analyze verifies,
// launchers that desktop-file-validate accepts and the firewall table "inet korvelan"; the
// uninstall removes them again.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kr-runner/tests/runner/runner_test_util.h"
#include "portable/tests/support/test_util.h"

namespace {

using runnertest::ReadFile;

// systemctl's stand-in: a unit is loaded while its file is in the unit folder, runs between a
// start and a stop; every call is recorded.
constexpr const char* kSystemctlStandIn = R"(#!/bin/sh
echo "$*" >> "$STUB_STATE/calls"
for a; do last=$a; done
case "$1" in
show)
    if [ -f "$KR_PLATFORM_ROOT/etc/systemd/system/$last" ]; then load=loaded; else load=not-found; fi
    if [ -f "$STUB_STATE/$last.active" ]; then act=active; sub=running; pid=1; else act=inactive; sub=dead; pid=0; fi
    printf 'LoadState=%s\nActiveState=%s\nSubState=%s\nMainPID=%s\nResult=success\nExecMainStatus=0\nStatusErrno=0\n' \
        "$load" "$act" "$sub" "$pid"
    ;;
start) touch "$STUB_STATE/$last.active" ;;
stop) rm -f "$STUB_STATE/$last.active" ;;
esac
exit 0
)";

// Asks the shell whether the name resolves to a command. The name goes into the command line
// unquoted, so pass plain literals only.
bool Tool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The command's exit code, or -1 when it was ended by a signal or could not be started, so a
// caller comparing with 0 sees those as failures too.
int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Wraps the text in single quotes for sh. A quote inside closes the string, adds an escaped quote
// and opens it again: a'b becomes 'a'\''b'. This also lets a whole script that already holds
// quoted paths be quoted once more as the one argument of sh -c.
std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

TEST(InstallInNamespaces, EachRunnerFormsFilesPassTheToolsAndTheUninstallRemovesThem) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the install runs as root";
    // A trial run with the same namespaces as the real one, so a container that forbids them skips
    // the test instead of failing it. The -f matters: only children of unshare enter the new
    // process namespace.
    if (Shell("unshare -m -n -p -f --mount-proc true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "unshare cannot make private mount, network and process namespaces here";
    for (const char* tool : {"systemd-analyze", "desktop-file-validate", "nft"})
        if (!Tool(tool))
            GTEST_SKIP() << tool << " is not installed";

    // The programs' folder: this build's kr-runner (a hard link, so its own path lies there) and
    // stand-ins for the programs the units start.
    const std::string build = std::filesystem::path(KR_RUNNER_PROGRAM).parent_path().string();
    // Beside the built program rather than in a temporary folder, because a hard link cannot cross
    // file systems. The process id keeps parallel runs apart.
    const std::string base = build + "/ns-install-test-" + std::to_string(::getpid());
    std::filesystem::remove_all(base);
    const std::string bin = base + "/bin";
    std::filesystem::create_directories(bin);
    std::error_code ec;
    // A symbolic link would not do, since /proc/<pid>/exe names the link's target. The error code
    // keeps a refused link from throwing, and the copy then takes its place.
    std::filesystem::create_hard_link(KR_RUNNER_PROGRAM, bin + "/kr-runner", ec);
    if (ec)
        std::filesystem::copy_file(KR_RUNNER_PROGRAM, bin + "/kr-runner");
    // They do nothing, but have to exist and be executable, because systemd-analyze checks the
    // commands that the units name.
    for (const char* program : {"krcli", "kr-server", "korvelan", "krexplorer"}) {
        testutil::WriteAll(bin + "/" + program, "#!/bin/sh\nexit 0\n");
        ::chmod((bin + "/" + program).c_str(), 0755);
    }
    const std::string root = base + "/platform", home = base + "/home", state = base + "/state";
    const std::string stub = base + "/systemctl";
    for (const std::string& d : {root, home, state, base + "/profile"})
        std::filesystem::create_directories(d);
    testutil::WriteAll(stub, kSystemctlStandIn);
    ::chmod(stub.c_str(), 0755);

    // One way of installing: the options added to the install command, the units it must write and
    // whether the runner gets an autostart launcher.
    struct Form {
        std::vector<std::string> options;
        std::vector<std::string> units;
        bool runnerAutostart;
    };
    // The unit names are searched for as parts of the printed paths, so "korvelan-runner" without
    // a suffix matches any unit file whose name begins that way.
    const std::vector<Form> forms = {
        {{}, {"korvelan-server.service"}, false},
        {{"/lo-runner=user"}, {"korvelan-server.service"}, true},
        {{"/lo-runner=service"}, {"korvelan-server.service", "korvelan-runner"}, false},
    };
    // Given to the install and the uninstall alike, so both see the same platform root, unit
    // states and home. The XDG folders are pinned below that home, where the checks look for
    // launchers.
    const std::string env = "KR_PLATFORM_ROOT=" + Quote(root) + " STUB_STATE=" + Quote(state) +
                            " SUDO_UID=0 HOME=" + Quote(home) + " XDG_CONFIG_HOME=" + Quote(home + "/.config") +
                            " XDG_DATA_HOME=" + Quote(home + "/.local/share") + " KR_GUI_BACKEND=headless";
    const std::string runner = Quote(bin + "/kr-runner") + " /profile=" + Quote(base + "/profile");
    const std::string units = root + "/etc/systemd/system";
    const std::string apps = home + "/.local/share/applications";
    // The forms share the same folders and run one after another, so each starts from what the
    // previous uninstall left behind.
    for (const Form& form : forms) {
        std::string options;
        for (const std::string& o : form.options)
            options += " " + o;
        SCOPED_TRACE("install" + options);
        // One namespace for the install, the checks and the uninstall: its firewall lives as long.
        const std::string out = base + "/out.txt";
        // If either mount fails the script ends with 90 before the runner starts, so the host's
        // systemctl is never reached. A new network namespace starts with its loopback down, hence
        // the last command.
        std::string script = "set -u; mount --bind " + Quote(stub) + " /usr/bin/systemctl && mount --bind " +
                             Quote(stub) + " /bin/systemctl || exit 90; ip link set lo up 2>/dev/null;";
        // Each step prints its exit code as a name=value line and the script goes on after a
        // failure, so one run yields every result.
        script += "env " + env + " " + runner + " /install=/tmp/korvelan.deb" + options + "; echo install=$?;";
        script += "echo units:; for u in " + units + "/*.service; do echo \"$u\"; done;";
        script += "systemd-analyze verify --man=no " + units + "/*.service >/dev/null 2>" + Quote(base + "/verify.txt") +
                  "; echo verify=$?;";
        // The autostart launchers are listed by ls because not every form has one: an unmatched
        // pattern would reach the validator as a literal file name and fail it, while an empty
        // listing adds no argument.
        script += "desktop-file-validate " + Quote(apps) + "/*.desktop " + Quote(apps) + "/Korvelan/*.desktop " +
                  "$(ls " + Quote(home) + "/.config/autostart/*.desktop 2>/dev/null) > " + Quote(base + "/validate.txt") +
                  " 2>&1; echo validate=$?;";
        script += "nft list table inet korvelan > " + Quote(base + "/nft.txt") + " 2>&1; echo nft=$?;";
        script += "test -f " + Quote(home + "/.config/autostart/kr-runner.desktop") + " && echo autostart=yes;";
        script += "env " + env + " " + runner + " /stop-remove-services /S; echo uninstall=$?;";
        // Without unit files ls prints nothing on its standard output, wc counts 0 and sed turns
        // that into "units-left=0".
        script += "ls " + units + "/*.service 2>/dev/null | wc -l | sed 's/^/units-left=/';";
        // nft ends with 1 when the table does not exist, so 1 is the wanted result here.
        script += "nft list table inet korvelan >/dev/null 2>&1; echo nft-after=$?;";
        script += "ls " + Quote(apps) + "/Korvelan 2>/dev/null | wc -l | sed 's/^/menu-left=/';";
        // Private propagation keeps the bind mounts from spreading to the host. The shell is
        // process 1 of its namespace, so whatever still runs there is killed when it ends. An exit
        // code of 0 says only that the script ran through; the steps are judged from its output.
        ASSERT_EQ(0, Shell("unshare -m -n -p -f --mount-proc --propagation private sh -c " + Quote(script) + " > " +
                           Quote(out) + " 2>&1"))
            << ReadFile(out);
        const std::string result = ReadFile(out);
        EXPECT_NE(std::string::npos, result.find("install=0\n")) << result;
        for (const std::string& unit : form.units)
            EXPECT_NE(std::string::npos, result.find(units + "/" + unit)) << result;
        EXPECT_NE(std::string::npos, result.find("verify=0\n")) << result << ReadFile(base + "/verify.txt");
        EXPECT_NE(std::string::npos, result.find("validate=0\n")) << result << ReadFile(base + "/validate.txt");
        EXPECT_NE(std::string::npos, result.find("nft=0\n")) << result;
        // This listing was saved before the uninstall, so it can still be read although the table
        // is gone.
        EXPECT_NE(std::string::npos, ReadFile(base + "/nft.txt").find("Korvelan Server")) << ReadFile(base + "/nft.txt");
        EXPECT_EQ(form.runnerAutostart, result.find("autostart=yes\n") != std::string::npos) << result;
        EXPECT_NE(std::string::npos, result.find("uninstall=0\n")) << result;
        EXPECT_NE(std::string::npos, result.find("units-left=0\n")) << result;
        EXPECT_NE(std::string::npos, result.find("nft-after=1\n")) << result;
        EXPECT_NE(std::string::npos, result.find("menu-left=0\n")) << result;
        // Checked from outside the namespaces: only the mounts were private, the files were
        // written to the real file system.
        EXPECT_FALSE(std::filesystem::exists(home + "/.config/autostart/kr-runner.desktop"));
        // The uninstall takes away what the install set up, but not the program files themselves.
        EXPECT_TRUE(std::filesystem::exists(bin + "/kr-runner"));
    }
    std::filesystem::remove_all(base);
}

TEST(UninstallElevation, AProcessThatIsNotRootStartsTheSameCommandThroughPkexecInPlace) {
    if (::geteuid() != 0 || !Tool("setpriv"))
        GTEST_SKIP() << "becoming another user needs root and setpriv";
    testutil::TempFolder temp("kr-uninst-elev");
    const std::string base = temp.Path();
    ::chmod(base.c_str(), 0755);
    const std::string profile = base + "/profile", tools = base + "/tools", calls = base + "/calls.txt";
    std::filesystem::create_directories(profile);
    std::filesystem::create_directories(tools);
    // pkexec's stand-in records its arguments, one a line.
    testutil::WriteAll(tools + "/pkexec", "#!/bin/sh\nfor a; do echo \"$a\"; done > " + calls + "\n");
    ::chmod((tools + "/pkexec").c_str(), 0755);
    for (const std::string& p : {base, profile})
        if (::chown(p.c_str(), 65534, 65534) != 0)
            FAIL() << "chown " << p;
    const std::string out = base + "/out.txt";
    const int rc = Shell("cd / && env -i PATH=" + Quote(tools + ":/usr/bin:/bin") + " HOME=" + Quote(base) +
                         " KR_PLATFORM_ROOT=" + Quote(base + "/platform") +
                         " setpriv --reuid=65534 --regid=65534 --clear-groups " + Quote(KR_RUNNER_PROGRAM) +
                         " /profile=" + Quote(profile) + " /stop-remove-services /S > " + Quote(out) + " 2>&1");
    EXPECT_EQ(0, rc) << ReadFile(out);
    // The program itself, not a copy, with the same command and options after its profile.
    const std::string expected = std::string(KR_RUNNER_PROGRAM) + "\n/profile=" + profile +
                                 "\n/stop-remove-services\n/elevated\n/S\n";
    // One argument a line, searched for as one block, so their order counts: /elevated stands
    // between the command and its option. Arguments of pkexec's own may come before the program.
    EXPECT_NE(std::string::npos, ReadFile(calls).find(expected)) << ReadFile(calls);
}

} // namespace
