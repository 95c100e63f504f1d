// Sign-in to gdrive2:// through the browser and the loopback callback on port 12332: a callback
// without the consent's state ends the consent unexchanged, the right one gives the record its refresh token,
// identity and URL, the backend connects with it, and no token, code or secret reaches the log,
// the messages or the profile.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "krfilesys/core/KrFileSysSession.h"
#include "krfilesys/tests/support/gdrive2_fake.h"
#include "portable/system/ner-log.h"
#include "portable/tests/support/env_test_util.h"

namespace {

using fstest::U8;
using g2test::Backend;
using g2test::Env;

// The browser of this test: takes the consent page's redirect without following it; while the
// file <folder>/strip exists it calls the callback with the state taken out, else it follows the
// redirect as it stands.
std::string WriteBrowser(const testutil::TempFolder& folder, const std::string& trustFile) {
    const std::string script = folder.Path("browser.py");
    testutil::WriteAll(
        script,
        "#!/usr/bin/python3\n"
        "import os, ssl, sys, urllib.request, urllib.error\n"
        "ctx = ssl.create_default_context(cafile='" +
            trustFile +
            "')\n"
            "class Keep(urllib.request.HTTPRedirectHandler):\n"
            "    def redirect_request(self, *a, **k):\n"
            "        return None\n"
            "opener = urllib.request.build_opener(urllib.request.HTTPSHandler(context=ctx), Keep())\n"
            "try:\n"
            "    opener.open(sys.argv[-1], timeout=20)\n"
            "    raise SystemExit('no redirect')\n"
            "except urllib.error.HTTPError as e:\n"
            "    target = e.headers['Location']\n"
            "if os.path.exists('" +
            folder.Path("strip") +
            "'):\n"
            "    base, _, query = target.partition('?')\n"
            "    target = base + '?' + '&'.join(p for p in query.split('&') if not p.startswith('state='))\n"
            "try:\n"
            "    urllib.request.urlopen(target, timeout=20).read()\n"
            "except urllib.error.HTTPError:\n"
            "    pass\n");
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

TEST(GDrive2SignInFixedPort, RefusesACallbackWithoutItsStateAndLeavesNoTokenInTheLogOrProfile) {
    Env env;
    ASSERT_TRUE(env.Start());
    testutil::TempFolder logs("kr-gdrive2-logs");
    NER::NerMainLog().SetFolder(logs.W());
    NER::NerMainLog().SetFileName(u"main.log");
    const bool savedUnattended = NER::g_bKrFileSysUnattended.load();
    NER::g_bKrFileSysUnattended = false;
    envtest::ScopedEnv display("DISPLAY", ":99");
    envtest::ScopedEnv browser("BROWSER", WriteBrowser(logs, env.m_tls.Ca().TrustFile()));

    KrConnectInfo conn;
    conn.m_sUrl = g2test::W(env.Url("/"));
    conn.m_bUseProxy = false;
    // A callback without the consent's state ends it, and its code is never exchanged.
    testutil::WriteAll(logs.Path("strip"), "1");
    Backend refused;
    EXPECT_FALSE(refused.fs.GetCredentialsFromUser(conn, nullptr, &refused.sink, refused.eErr, refused.sErr));
    EXPECT_NE(U8(refused.sErr).find("state mismatch"), std::string::npos) << U8(refused.sErr);
    EXPECT_TRUE(conn.m_sRefreshTokenA.IsEmpty());
    for (const auto& r : env.fake.Take())
        EXPECT_NE(r.target, "/o/oauth2/token");
    std::filesystem::remove(logs.Path("strip"));

    Backend signin;
    ASSERT_TRUE(signin.fs.GetCredentialsFromUser(conn, nullptr, &signin.sink, signin.eErr, signin.sErr))
        << U8(signin.sErr);
    EXPECT_EQ(U8(conn.m_sUserID), "Test_User-root0");
    EXPECT_EQ(std::string(conn.m_sUserIdKeyA.GetString()), "root0");
    EXPECT_EQ(U8(conn.m_sUrl), "gdrive2://127.0.0.1:" + std::to_string(env.fake.Port()));
    EXPECT_EQ(std::string(conn.m_sRefreshTokenA.GetString()).rfind("1//rt-", 0), 0u);
    bool consent = false;
    for (const auto& r : env.fake.Take())
        if (r.target.rfind("/o/oauth2/auth?", 0) == 0) {
            consent = true;
            EXPECT_NE(r.target.find("state="), std::string::npos);
            EXPECT_NE(r.target.find("redirect_uri=http://localhost:12332/oauth2callback"), std::string::npos);
            EXPECT_NE(r.target.find("&access_type=offline&approval_prompt=force"), std::string::npos);
        }
    EXPECT_TRUE(consent);

    // The record connects, refreshes an expired token and works.
    env.File("/d", "f.txt", "hello");
    Backend b;
    ASSERT_TRUE(b.Connect(conn)) << U8(b.sErr);
    env.fake.Command("EXPIRE");
    EXPECT_EQ(b.List("/d"), (std::vector<std::string>{"F f.txt 5"}));
    ASSERT_TRUE(b.Upload("/d/up.txt", "uploaded")) << U8(b.sErr);
    b.fs.Close();
    NER::NerMainLog().CloseFile(true);

    std::string texts = AllText(logs.Path("")) + AllText(env.Folder().Path(""));
    for (const auto* sink : {&refused.sink, &signin.sink, &b.sink})
        for (const std::string& m : sink->m_messages)
            texts += m + "\n";
    EXPECT_NE(texts.find("=== GetCredentialsFromUser: Got sUserID=Test_User-root0"), std::string::npos)
        << "the log was written";
    for (const char* secret : {"1//rt-", "ya29.", "4/code-", g2test::kClientSecret})
        EXPECT_EQ(texts.find(secret), std::string::npos) << secret;

    NER::NerMainLog().SetFileName(CStringW());
    NER::NerMainLog().SetFolder(CStringW());
    NER::g_bKrFileSysUnattended = savedUnattended;
}

} // namespace
