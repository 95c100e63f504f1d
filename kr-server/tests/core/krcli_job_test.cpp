// A two-way krcli job between a local folder and a home user's folder on a running kr-server:
// the first run brings both sides together (a folder, files both ways, a file byte for byte,
// times kept), the second has nothing to do, and then changes on both sides (an edit, a new
// file, a delete) go across.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "krfilesys/tests/support/server_process.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"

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
    const std::vector<std::string> env = {"env",
                                          "KR_PLATFORM_ROOT=" + t + "/client-root",
                                          "HOME=" + t,
                                          "XDG_CONFIG_HOME=" + t + "/config",
                                          KR_KRCLI_PROGRAM,
                                          "/profile=" + profile};
    auto krcli = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = env;
        argv.insert(argv.end(), args.begin(), args.end());
        return krservertest::RunProgram(argv);
    };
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
TEST(KrcliJobOverKrtps, APinnedCertificateIsTheOnlyOneTrusted) {
    krservertest::ServerProcess server;
    const std::string t = server.Folder();
    const std::string home = t + "/homes/alice", left = t + "/left", profile = t + "/krcli";
    for (const std::string& dir : {home, left, profile})
        std::filesystem::create_directories(dir);
    testutil::WriteAll(server.Profile() + "/users.tix",
                       "<AccountList>\nnAccounts = 1\n<Account> UserID = \"alice\" PasswordClear = \"" +
                           std::string(kPassword) + "\" HomeFolder = \"" + home + "\" </Account>\n</AccountList>\n");
    ::chmod((server.Profile() + "/users.tix").c_str(), 0600);
    ASSERT_TRUE(server.Start()) << server.Output();
    std::string certificate, pin;
    ASSERT_TRUE(CertificateOf(server.Output(), certificate, pin)) << server.Output();

    const std::vector<std::string> env = {"env",
                                          "KR_PLATFORM_ROOT=" + t + "/client-root",
                                          "HOME=" + t,
                                          "XDG_CONFIG_HOME=" + t + "/config",
                                          KR_KRCLI_PROGRAM,
                                          "/profile=" + profile};
    auto krcli = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = env;
        argv.insert(argv.end(), args.begin(), args.end());
        return krservertest::RunProgram(argv);
    };
    auto makeJob = [&](const std::string& name, const std::string& fingerprint) {
        const std::string url = "krtps://127.0.0.1:" + std::to_string(server.FilePort()) + "/qhome://S0/alice";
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

INSTANTIATE_TEST_SUITE_P(HomeAndAdministrator, KrcliJobOverKrtp, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "admin" : "home"; });

} // namespace
