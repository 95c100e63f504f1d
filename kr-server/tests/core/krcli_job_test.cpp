// A two-way krcli job between a local folder and a home user's folder on a running kr-server:
// the first run brings both sides together (a folder, files both ways, a file byte for byte,
// times kept), the second has nothing to do, and then changes on both sides (an edit, a new
// file, a delete) go across.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "krfilesys/tests/support/server_process.h"
#include "portable/tests/support/test_peer.h"
#include "portable/formats/ner-stream-layers.h"
#include "portable/tests/support/test_util.h"
#include "synclib/engine/job-guards.h"
#include "synclib/engine/state-file.h"
#include "synclib/engine/sync-job.h"

#ifndef KR_KRCLI_PROGRAM
#error "the test program is built with KR_KRCLI_PROGRAM (the krcli executable)"
#endif

namespace {

using krservertest::ReadFile;

constexpr const char* kPassword = "Job-Home-Pass-29";

time_t ModTime(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// krcli with its own profile and every folder of its user below the test's folder.
std::function<std::string(const std::vector<std::string>&)> KrcliIn(const std::string& t,
                                                                    const std::string& profile) {
    const std::vector<std::string> env = {"env",
                                          "KR_PLATFORM_ROOT=" + t + "/client-root",
                                          "HOME=" + t,
                                          "XDG_CONFIG_HOME=" + t + "/config",
                                          KR_KRCLI_PROGRAM,
                                          "/profile=" + profile};
    return [env](const std::vector<std::string>& args) {
        std::vector<std::string> argv = env;
        argv.insert(argv.end(), args.begin(), args.end());
        return krservertest::RunProgram(argv);
    };
}

// A home user's session on its home, or an administrator's file:// session on a folder.
class KrcliJobOverKrtp : public testing::TestWithParam<bool> {};

TEST_P(KrcliJobOverKrtp, ALocalFolderAndAServersFolderSyncBothWays) {
    const bool admin = GetParam();
    krservertest::ServerProcess server;
    const std::string t = server.Folder();
    const std::string home = t + "/homes/alice", left = t + "/left", profile = t + "/krcli";
    for (const std::string& dir : {home, left + "/sub", profile})
        std::filesystem::create_directories(dir);
    testutil::WriteAll(server.Profile() + "/users.tix",
                       "<AccountList>\nnAccounts = 1\n<Account> UserID = \"alice\" PasswordClear = \"" +
                           std::string(kPassword) + "\" " +
                           (admin ? std::string("IsAdmin = Yes") : "HomeFolder = \"" + home + "\"") +
                           " </Account>\n</AccountList>\n");
    ::chmod((server.Profile() + "/users.tix").c_str(), 0600);
    ASSERT_TRUE(server.Start()) << server.Output();

    testutil::WriteAll(left + "/a.txt", "hello left");
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7919u) >> 3);
    testutil::WriteAll(left + "/sub/b.bin", big);
    testutil::WriteAll(home + "/r.txt", "from the server");
    struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (left + "/a.txt").c_str(), times, 0), 0);

    const std::string url = "krtp://127.0.0.1:" + std::to_string(server.FilePort()) +
                            (admin ? "/file://" + home : std::string("/qhome://S0/alice"));
    const auto krcli = KrcliIn(t, profile);
    std::string out = krcli({"job-new", "K", "/f1=" + left, "/f2=" + url, "/userid2=alice",
                             std::string("/password2=") + kPassword});
    ASSERT_NE(out.find("Job 'K': "), std::string::npos) << out;
    out = krcli({"sync", "K"});
    EXPECT_NE(out.find("Errors: 0"), std::string::npos) << out;
    EXPECT_EQ(ReadFile(home + "/a.txt"), "hello left") << out;
    EXPECT_EQ(ReadFile(home + "/sub/b.bin"), big);
    EXPECT_EQ(ReadFile(left + "/r.txt"), "from the server");
    EXPECT_EQ(ModTime(home + "/a.txt"), 1600000000);

    out = krcli({"sync", "K"});
    EXPECT_NE(out.find("Changes: 0, Conflicts: 0"), std::string::npos)
        << "a second run has nothing to do: " << out;

    testutil::WriteAll(left + "/a.txt", "changed on the left");
    testutil::WriteAll(home + "/n.txt", "new on the server");
    std::filesystem::remove(left + "/r.txt");
    out = krcli({"sync", "K"});
    EXPECT_NE(out.find("Errors: 0"), std::string::npos) << out;
    EXPECT_EQ(ReadFile(home + "/a.txt"), "changed on the left") << out;
    EXPECT_EQ(ReadFile(left + "/n.txt"), "new on the server") << out;
    EXPECT_FALSE(std::filesystem::exists(home + "/r.txt")) << out;
    // The password is in no file the client wrote.
    EXPECT_EQ(krservertest::ReadTree(profile).find(kPassword), std::string::npos);
}

// The one account of the server: alice, a home user.
void WriteHomeUser(krservertest::ServerProcess& server, const std::string& home) {
    testutil::WriteAll(server.Profile() + "/users.tix",
                       "<AccountList>\nnAccounts = 1\n<Account> UserID = \"alice\" PasswordClear = \"" +
                           std::string(kPassword) + "\" HomeFolder = \"" + home +
                           "\" </Account>\n</AccountList>\n");
    ::chmod((server.Profile() + "/users.tix").c_str(), 0600);
}

// A folder as the job leaves it: every item's path, kind, bytes and modification time, the
// job's own folder left out.
std::string TreeText(const std::string& root) {
    std::vector<std::string> lines;
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().string().substr(root.size());
        if (rel.rfind("/_krdata_", 0) == 0) {
            it.disable_recursion_pending();
            continue;
        }
        std::string line = rel + (it->is_directory() ? "/" : " = " + ReadFile(it->path().string()));
        if (!it->is_directory())
            line += " @" + std::to_string(ModTime(it->path().string()));
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

std::string Utf8(const CStringW& s) {
    const CStringA a = NER::NerWideToUtf8(s);
    return std::string(a.GetString(), static_cast<size_t>(a.GetLength()));
}

// What one side's state file says of every item below the root, read as the engine reads it:
// path, kind, size, both times, attributes, checksum, owner, access list, extended-attribute
// hash and the file system's spelling of the name. Left out is what differs between two pairs
// by design: the header's lock text and folder pair; the generations, whose stamps are the runs'
// start times (two runs in one second share a stamp, so even their number follows the clock);
// and a folder's times, the moment the test or the run made or last filled it. An unreadable
// file gives its error instead.
std::string StateText(const std::string& folder) {
    CNerStreamPtr in;
    DWORD e = 0;
    CStringW err;
    const CStringW path(NerUtf8ToWide((folder + "/_krdata_/_file_state_v4._kr").c_str()));
    if (!NerOpenReadStream(path, true, CStringA(), in, e, err))
        return "cannot open: " + Utf8(err);
    CSyncJob job;
    job.ResetSyncTree();
    KrStateReadContext ctx;
    const bool ok = KrReadStateStream(*in, job, 0, job.GetTree(), ctx, e, err);
    std::vector<std::string> lines;
    const std::function<void(const KrSyncTreeNode*, const std::string&)> walk =
        [&](const KrSyncTreeNode* parent, const std::string& at) {
            for (const KrSyncTreeNode* n = parent->m_pFirstChild; n; n = n->m_pNext) {
                const std::string rel = at + "/" + Utf8(n->GetName());
                const KrSyncSideItem& r = n->m_data.m_saved[0];
                if (r.IsFilled())
                    lines.push_back(
                        rel + " kind=" + std::to_string(r.m_kind) + " size=" + std::to_string(r.GetSize()) +
                        (r.IsFolder() ? std::string()
                                      : " mod=" + std::to_string(r.m_modTime) +
                                            " cmp=" + std::to_string(r.m_cmpTime)) +
                        " attrs=" + std::to_string(r.m_attrs) + " ck=" + std::to_string(r.m_checksumType) +
                        ":" + std::string(CStringA(r.Texts().m_checksum.Get()).GetString()) +
                        " owner=" + Utf8(CStringW(r.Texts().m_owner.Get())) +
                        " acl=" + Utf8(CStringW(r.Texts().m_acl.Get())) +
                        " xattr=" + std::string(CStringA(r.Texts().m_xattrHash.Get()).GetString()) +
                        " fsname=" + Utf8(CStringW(r.Texts().m_fsName.Get())));
                walk(n, rel);
            }
        };
    walk(job.GetTree(), "");
    std::sort(lines.begin(), lines.end());
    std::string all = ok ? "" : "unreadable: " + Utf8(err) + "\n";
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

// The same job, step by step, between two local folders and between a local folder and a
// server's: both pairs of trees, and the states each side saves, end the same after every run,
// conflicts included.
TEST(KrcliJobOverKrtpAndLocally, BothPairsEndTheSameAfterEveryRun) {
    krservertest::ServerProcess server;
    const std::string t = server.Folder();
    const std::string home = t + "/homes/alice", profile = t + "/krcli";
    const std::string l1 = t + "/l1", r1 = t + "/r1", l2 = t + "/l2";
    for (const std::string& dir : {home, profile, l1, r1, l2})
        std::filesystem::create_directories(dir);
    WriteHomeUser(server, home);
    ASSERT_TRUE(server.Start()) << server.Output();
    const auto krcli = KrcliIn(t, profile);
    const std::string url = "krtp://127.0.0.1:" + std::to_string(server.FilePort()) + "/qhome://S0/alice";
    ASSERT_NE(krcli({"job-new", "Local", "/f1=" + l1, "/f2=" + r1}).find("Job 'Local': "), std::string::npos);
    ASSERT_NE(krcli({"job-new", "Remote", "/f1=" + l2, "/f2=" + url, "/userid2=alice",
                     std::string("/password2=") + kPassword})
                  .find("Job 'Remote': "),
              std::string::npos);
    // Each step is done to both pairs alike, with the same times.
    auto both = [&](const std::function<void(const std::string& left, const std::string& right)>& step) {
        step(l1, r1);
        step(l2, home);
    };
    auto write = [](const std::string& path, const std::string& bytes, time_t when) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        testutil::WriteAll(path, bytes);
        struct timespec times[2] = {{when, 0}, {when, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    };
    // After the conflict each side keeps its own version of the file until the user decides.
    const struct {
        const char* what;
        bool together;
        std::function<void(const std::string&, const std::string&)> step;
    } steps[] = {
        {"first run both ways", true,
         [&](const std::string& l, const std::string& r) {
             write(l + "/a.txt", "left a", 1600000000);
             write(l + "/sub/deep/b.txt", "left b", 1600000100);
             write(r + "/c.txt", "right c", 1600000200);
             std::filesystem::create_directories(r + "/empty");
         }},
        {"edits, a new file and deletions on both sides", true,
         [&](const std::string& l, const std::string& r) {
             write(l + "/a.txt", "left a, edited", 1600001000);
             write(r + "/sub/new.txt", "new on the right", 1600001100);
             std::filesystem::remove(r + "/c.txt");
             std::filesystem::remove(l + "/sub/deep/b.txt");
         }},
        {"a conflict: the same file changed on both sides", false,
         [&](const std::string& l, const std::string& r) {
             write(l + "/a.txt", "left wins?", 1600002000);
             write(r + "/a.txt", "right wins?", 1600002100);
         }},
        {"a rename and a folder removed", false,
         [&](const std::string& l, const std::string& r) {
             std::filesystem::rename(l + "/sub/new.txt", l + "/sub/renamed.txt");
             std::filesystem::remove_all(r + "/empty");
         }},
    };
    for (const auto& s : steps) {
        both(s.step);
        const std::string local = krcli({"sync", "Local"});
        const std::string remote = krcli({"sync", "Remote"});
        EXPECT_EQ(TreeText(l2), TreeText(l1)) << s.what << "\nlocal run:\n"
                                              << local << "\nremote run:\n"
                                              << remote;
        EXPECT_EQ(TreeText(home), TreeText(r1)) << s.what << "\nlocal run:\n"
                                                << local << "\nremote run:\n"
                                                << remote;
        // Each side's saved state is the same whether its partner was reached locally or over krtp.
        const std::string leftState = StateText(l1), rightState = StateText(r1);
        EXPECT_NE(leftState.find("/a.txt kind="), std::string::npos)
            << s.what << ": the state holds the items\n"
            << leftState;
        EXPECT_EQ(StateText(l2), leftState) << s.what;
        EXPECT_EQ(StateText(home), rightState) << s.what;
        if (s.together)
            EXPECT_EQ(TreeText(l1), TreeText(r1)) << s.what << ": the local job brought its sides together";
        else
            EXPECT_NE(ReadFile(l1 + "/a.txt"), ReadFile(r1 + "/a.txt")) << s.what << ": the conflict stands";
    }
    EXPECT_FALSE(std::filesystem::exists(home + "/sub/new.txt")) << "the rename went across";
    EXPECT_EQ(ReadFile(home + "/sub/renamed.txt"), "new on the right");
}

// A running kr-server whose one account, alice, is a home user, and krcli beside it.
class KrcliHomeJob : public testing::Test {
protected:
    void SetUp() override {
        for (const std::string& dir : {home, left, profile})
            std::filesystem::create_directories(dir);
        WriteHomeUser(server, home);
        ASSERT_TRUE(server.Start()) << server.Output();
    }
    krservertest::ServerProcess server;
    const std::string t = server.Folder();
    const std::string home = t + "/homes/alice", left = t + "/left", profile = t + "/krcli";
    const std::function<std::string(const std::vector<std::string>&)> krcli = KrcliIn(t, profile);
};

// A hundred runs of a job over krtp, each killed once the server has opened its session, before
// it could say "Disconnect": every new run takes over what the killed ones left, so the account
// is never held at its limit of sessions, and the next run ends well.
TEST_F(KrcliHomeJob, AHundredKilledRunsLeaveNoSessionThatLocksTheAccountOut) {
    for (int i = 0; i < 300; ++i)
        testutil::WriteAll(left + "/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
    const std::string url = "krtp://127.0.0.1:" + std::to_string(server.FilePort()) + "/qhome://S0/alice";
    const std::string made = krcli({"job-new", "K", "/f1=" + left, "/f2=" + url, "/userid2=alice",
                                    std::string("/password2=") + kPassword});
    ASSERT_NE(made.find("Job 'K': "), std::string::npos) << made;
    const std::vector<std::string> sync = {"env",
                                           "KR_PLATFORM_ROOT=" + t + "/client-root",
                                           "HOME=" + t,
                                           "XDG_CONFIG_HOME=" + t + "/config",
                                           KR_KRCLI_PROGRAM,
                                           "/profile=" + profile,
                                           "sync",
                                           "K"};
    for (int round = 0; round < 100; ++round) {
        testpeer::TestProgram run;
        ASSERT_TRUE(run.Start(sync));
        // The session is made when the run's first request is served.
        bool connected = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string line;
        while (!connected && std::chrono::steady_clock::now() < until)
            connected =
                server.Program().ReadLine(line, 200) && line.find("New Session: ") != std::string::npos;
        ASSERT_TRUE(connected) << "round " << round << ": the run got no session\n" << run.Output();
        ::kill(run.Pid(), SIGKILL);
        run.Wait(30000);
    }
    testpeer::TestProgram last;
    ASSERT_TRUE(last.Start(sync));
    std::string line;
    while (last.ReadLine(line, 120000)) {
    }
    EXPECT_EQ(last.Wait(60000), 0) << last.Output();
    EXPECT_NE(last.Output().find("Errors: 0"), std::string::npos) << last.Output();
    EXPECT_EQ(ReadFile(home + "/f299.txt"), "file 299") << last.Output();
    // What the server said meanwhile: each new run gave up what the killed one before it left.
    while (server.Program().ReadLine(line, 1000)) {
    }
    size_t givenUp = 0;
    const std::string said = server.Output(), mark = "Delete Session: a new run of its client's job began: ";
    for (size_t at = said.find(mark); at != std::string::npos; at = said.find(mark, at + 1))
        ++givenUp;
    EXPECT_GE(givenUp, 100u);
}

// A job that runs on file change, between a local folder and a kr-server home: the local
// runner's monitor of the krtp side hears of a file made in the server's folder, and the run
// that follows brings it over.
TEST_F(KrcliHomeJob, AChangeInTheServersFolderRunsTheJobOverKrtp) {
    testutil::WriteAll(left + "/first.txt", "before the monitors");
    const std::string url = "krtp://127.0.0.1:" + std::to_string(server.FilePort()) + "/qhome://S0/alice";
    const std::string made =
        krcli({"/auto-jobs-quant=1", "job-new", "W", "/f1=" + left, "/f2=" + url, "/userid2=alice",
               std::string("/password2=") + kPassword, "/on-file-change=sync", "/auto-unattended"});
    ASSERT_NE(made.find("Job 'W': "), std::string::npos) << made;

    testpeer::TestProgram runner;
    ASSERT_TRUE(runner.Start({"env", "KR_PLATFORM_ROOT=" + t + "/client-root", "HOME=" + t,
                              "XDG_CONFIG_HOME=" + t + "/config", KR_KRCLI_PROGRAM, "/profile=" + profile,
                              "/runner"}));
    // Reads the runner's lines until one holds the part (two minutes at most).
    auto waitFor = [&](const std::string& part) {
        std::string line;
        for (int i = 0; i < 120; ++i) {
            if (runner.Output().find(part) != std::string::npos)
                return true;
            runner.ReadLine(line, 1000);
        }
        return runner.Output().find(part) != std::string::npos;
    };
    ASSERT_TRUE(waitFor("Monitoring started on krtp")) << runner.Output();
    // The monitors' start brings a first full run; the change must come after it to be heard.
    ASSERT_TRUE(waitFor("Copy New")) << runner.Output();
    ASSERT_TRUE(waitFor("Synchronization completed") || waitFor("Synchronization finished"))
        << runner.Output();
    EXPECT_EQ(ReadFile(home + "/first.txt"), "before the monitors") << "the first full run";
    const auto runs = [&] {
        size_t n = 0;
        const std::string text = runner.Output(), mark = "Analysis started by On File Change";
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
            ++n;
        return n;
    };
    const size_t runsBefore = runs();
    // Another program writes into the server's folder.
    testutil::WriteAll(home + "/remote.txt", "made on the server");
    bool arrived = false;
    for (int i = 0; i < 120 && !arrived; ++i) {
        std::string line;
        runner.ReadLine(line, 1000);
        arrived = ReadFile(left + "/remote.txt") == "made on the server";
    }
    EXPECT_TRUE(arrived) << runner.Output();
    EXPECT_GT(runs(), runsBefore) << "a run of its own for the change: " << runner.Output();
    runner.Stop(10000);
}

// The certificate and its fingerprint the server's start line gave.
bool CertificateOf(const std::string& output, std::string& path, std::string& pin) {
    const std::string head = "=== SSL: certificate ", mark = " SHA-256 fingerprint ";
    const size_t at = output.find(head), fp = output.find(mark, at);
    if (at == std::string::npos || fp == std::string::npos)
        return false;
    path = output.substr(at + head.size(), fp - at - head.size());
    const size_t end = output.find(' ', fp + mark.size());
    pin = output.substr(fp + mark.size(), end - fp - mark.size());
    return !path.empty() && !pin.empty();
}

// Over krtps the job trusts exactly the certificate it pinned: the server's own generated one
// works, and once the server presents another the job stops before it changes anything there.
TEST_F(KrcliHomeJob, OverKrtpsAPinnedCertificateIsTheOnlyOneTrusted) {
    std::string certificate, pin;
    ASSERT_TRUE(CertificateOf(server.Output(), certificate, pin)) << server.Output();
    auto makeJob = [&](const std::string& name, const std::string& fingerprint) {
        const std::string url =
            "krtps://127.0.0.1:" + std::to_string(server.FilePort()) + "/qhome://S0/alice";
        return krcli({"job-new", name, "/f1=" + left, "/f2=" + url, "/userid2=alice",
                      std::string("/password2=") + kPassword, "/certpin2=" + fingerprint});
    };
    testutil::WriteAll(left + "/a.txt", "over tls");
    testutil::WriteAll(home + "/r.txt", "from the server");
    std::string out = makeJob("P", pin);
    ASSERT_NE(out.find("Job 'P': "), std::string::npos) << out;
    out = krcli({"sync", "P"});
    EXPECT_NE(out.find("Errors: 0"), std::string::npos) << out;
    EXPECT_EQ(ReadFile(home + "/a.txt"), "over tls") << out;
    EXPECT_EQ(ReadFile(left + "/r.txt"), "from the server") << out;

    // A pin of another certificate is refused at once, whatever the password.
    std::string other = pin;
    other[0] = other[0] == '0' ? '1' : '0';
    out = makeJob("Q", other);
    testutil::WriteAll(left + "/b.txt", "must not cross");
    out = krcli({"sync", "Q"});
    EXPECT_EQ(out.find("Errors: 0"), std::string::npos) << out;
    EXPECT_NE(out.find("ertificate"), std::string::npos) << "refused for its certificate: " << out;
    EXPECT_FALSE(std::filesystem::exists(home + "/b.txt")) << out;

    // The server comes back with a new certificate: the first job's pin no longer matches.
    server.Stop();
    std::filesystem::remove(certificate);
    ASSERT_TRUE(server.Start()) << server.Output();
    std::string certificate2, pin2;
    ASSERT_TRUE(CertificateOf(server.Output(), certificate2, pin2)) << server.Output();
    ASSERT_NE(pin2, pin) << "the server made a certificate of its own again";
    makeJob("R", pin);
    out = krcli({"sync", "R"});
    EXPECT_EQ(out.find("Errors: 0"), std::string::npos) << out;
    EXPECT_NE(out.find("ertificate"), std::string::npos) << "refused for its certificate: " << out;
    EXPECT_FALSE(std::filesystem::exists(home + "/b.txt")) << out;
}

// A job without a pin is refused for the server's own certificate with the fingerprint the server
// printed when it started and the switch that pins it; job-update with that pin stores it, and the
// job syncs.
TEST_F(KrcliHomeJob, OverKrtpsTheRefusalNamesTheFingerprintAndJobUpdatePinsIt) {
    std::string certificate, pin;
    ASSERT_TRUE(CertificateOf(server.Output(), certificate, pin)) << server.Output();
    const std::string url = "krtps://127.0.0.1:" + std::to_string(server.FilePort()) + "/qhome://S0/alice";
    std::string out = krcli({"job-new", "T", "/f1=" + left, "/f2=" + url, "/userid2=alice",
                             std::string("/password2=") + kPassword});
    ASSERT_NE(out.find("Job 'T': "), std::string::npos) << out;
    testutil::WriteAll(left + "/t.txt", "pinned later");
    out = krcli({"sync", "T"});
    EXPECT_EQ(out.find("Errors: 0"), std::string::npos) << out;
    EXPECT_NE(out.find("the server's certificate has the SHA-256 fingerprint " + pin + ": "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("/certpin1= or /certpin2="), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(home + "/t.txt")) << out;

    out = krcli({"job-update", "T", "/certpin2=" + pin});
    out = krcli({"sync", "T"});
    EXPECT_NE(out.find("Errors: 0"), std::string::npos) << out;
    EXPECT_EQ(ReadFile(home + "/t.txt"), "pinned later") << out;
}

INSTANTIATE_TEST_SUITE_P(HomeAndAdministrator, KrcliJobOverKrtp, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "admin" : "home"; });

} // namespace
