// Sign-in to Google Drive through the browser and the loopback callback on port 12332: the
// record gets the refresh token, the account's identity and its URL, the backend then connects
// with it, and no token or code reaches the log or the profile.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "krfilesys/core/KrFileSysSession.h"
#include "krfilesys/tests/support/gdrive_fake.h"
#include "portable/system/ner-log.h"
#include "portable/tests/support/env_test_util.h"

namespace {

using gdtest::Backend;
using gdtest::Env;
using fstest::U8;

// The browser of these tests: fetches the consent page from the fake (trusting the tests' CA)
// and follows its redirect to the callback, as a browser would.
std::string WriteBrowser(const testutil::TempFolder& folder, const std::string& trustFile) {
    const std::string script = folder.Path("browser.py");
    testutil::WriteAll(script, "#!/usr/bin/python3\n"
                               "import ssl, sys, urllib.request\n"
                               "ctx = ssl.create_default_context(cafile='" + trustFile + "')\n"
                               "opener = urllib.request.build_opener(urllib.request.HTTPSHandler(context=ctx))\n"
                               "opener.open(sys.argv[-1], timeout=20).read()\n");
    ::chmod(script.c_str(), 0755);
    return script;
}

std::string AllText(const std::string& folder) {
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            all += testutil::ReadAll(entry.path().string());
    return all;
}

TEST(GDriveSignInFixedPort, SignsInThroughTheCallbackAndLeavesNoTokenInTheLogOrProfile) {
    Env env;
    ASSERT_TRUE(env.Start());
    testutil::TempFolder logs("kr-gdrive-logs");
    NER::NerMainLog().SetFolder(logs.W());
    NER::NerMainLog().SetFileName(u"main.log");
    const bool savedUnattended = NER::g_bKrFileSysUnattended.load();
    NER::g_bKrFileSysUnattended = false;
    envtest::ScopedEnv display("DISPLAY", ":99");
    envtest::ScopedEnv browser("BROWSER", WriteBrowser(logs, env.m_tls.Ca().TrustFile()));

    KrConnectInfo conn;
    conn.m_sUrl = NER::NerUtf8ToWide(CStringA(env.Url("/").c_str()));
    conn.m_bUseProxy = false;
    Backend signin;
    ASSERT_TRUE(signin.fs.GetCredentialsFromUser(conn, nullptr, &signin.sink, signin.eErr, signin.sErr))
        << U8(signin.sErr);
    EXPECT_EQ(U8(conn.m_sUserID), "Test_User-root0");
    EXPECT_EQ(std::string(conn.m_sUserIdKeyA.GetString()), "root0");
    EXPECT_EQ(U8(conn.m_sUrl), "gdrive://127.0.0.1:" + std::to_string(env.fake.Port()));
    const std::string refresh = conn.m_sRefreshTokenA.GetString();
    EXPECT_EQ(refresh.rfind("1//rt-", 0), 0u);
    // The consent carried a state and a PKCE challenge, and the code was taken with its verifier.
    bool consent = false;
    for (const auto& r : env.fake.Take())
        if (r.target.rfind("/o/oauth2/auth?", 0) == 0) {
            consent = true;
            EXPECT_NE(r.target.find("state="), std::string::npos);
            EXPECT_NE(r.target.find("code_challenge="), std::string::npos);
        }
    EXPECT_TRUE(consent);

    // The new record connects, refreshes an expired token and works.
    env.File("/d", "f.txt", "hello");
    Backend b;
    ASSERT_TRUE(b.Connect(conn)) << U8(b.sErr);
    env.fake.Command("EXPIRE");
    EXPECT_EQ(b.List(u"/d"), (std::vector<std::string>{"F f.txt 5"}));
    ASSERT_TRUE(b.Upload("/d/up.txt", "uploaded"));
    b.fs.Close();
    NER::NerMainLog().CloseFile(true);

    const std::string texts = AllText(logs.Path("")) + AllText(env.Profile().Path("")) + [&] {
        std::string all;
        for (const std::string& m : signin.sink.m_messages)
            all += m + "\n";
        for (const std::string& m : b.sink.m_messages)
            all += m + "\n";
        return all;
    }();
    EXPECT_NE(texts.find("GetCredentialsFromUser: Got sUserID=Test_User-root0"), std::string::npos) << "the log was written";
    for (const char* secret : {"1//rt-", "ya29.", "4/code-", gdtest::kClientSecret})
        EXPECT_EQ(texts.find(secret), std::string::npos) << secret;

    NER::NerMainLog().SetFileName(CStringW());
    NER::NerMainLog().SetFolder(CStringW());
    NER::g_bKrFileSysUnattended = savedUnattended;
}

TEST(GDriveSignInFixedPort, RefusesToStartWithoutItsSettingsAndNamesTheEmptyOne) {
    Env env;
    ASSERT_TRUE(env.Start());
    s3test::LoopbackDefaults::Set(NER::kKrGDriveClientSecret, u"");
    KrConnectInfo conn;
    Backend b;
    EXPECT_FALSE(b.fs.GetCredentialsFromUser(conn, nullptr, &b.sink, b.eErr, b.sErr));
    EXPECT_EQ(U8(b.sErr), "Google Drive sign-in needs the setting GDriveClientSecret, which is empty");
    EXPECT_TRUE(env.fake.Take().empty());
}

} // namespace
