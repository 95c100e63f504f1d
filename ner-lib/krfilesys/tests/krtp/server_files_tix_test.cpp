// The Tix forms of settings.tix and users.tix: golden texts of the writers, the readers' edge
// cases, the account passwords in their three stored forms.
#include <gtest/gtest.h>

#include <string>

#include "krfilesys/krtp/NerFileServerSettings.h"
#include "krfilesys/tests/support/records_test_util.h"
#include "portable/formats/ner-crypt.h"
#include "portable/tests/support/secrets_test_util.h"
#include "windows/system/SafeRegKey.h"

using namespace recordstest;
using testutil::U;

namespace {

const char kDefaultSettings[] = "<ServerSettings>\n"
                                "LogLevel = 4\n"
                                "ConsoleLevel = 0\n"
                                "RetainLogDays = 10\n"
                                "LogFolder = \"\"\n"
                                "LogPrefix = \"\"\n"
                                "AccessLogFolder = \"\"\n"
                                "AccessLogPrefix = \"\"\n"
                                "MaxConnections = 0\n"
                                "PreventSleep = No\n"
                                "RequestAuthentication = Yes\n"
                                "OfferBasicAuth = Yes\n"
                                "OfferDigestAuth = Yes\n"
                                "HtpassAuthFolderPath = \"\"\n"
                                "HtpassHome = \"\"\n"
                                "ComputerId = \"\"\n"
                                "DeviceId = \"\"\n"
                                "Plain-Allow = Yes\n"
                                "SSL-Allow = Yes\n"
                                "SSLCertificatePath = \"\"\n"
                                "SSLPrivateKeyPath = \"\"\n"
                                "SSLCertChainPath = \"\"\n"
                                "SSL-AllowedCiphers = \"\"\n"
                                "ProxyServer = <ProxyServer>\n"
                                "  UseWinInetProxy = Yes\n"
                                "  UseProxyBelow = No\n"
                                "  Host = \"\"\n"
                                "  Port = 0\n"
                                "  UserID = \"\"\n"
                                "  Password = \"\"\n"
                                "</ProxyServer>\n"
                                "KrtpFileServer = Yes\n"
                                "ForwarderServer = No\n"
                                "Receiver = No\n"
                                "KrtpFilePort = 33333\n"
                                "KrtpFilePort_2 = 0\n"
                                "ListenOnlyIpAddr = \"\"\n"
                                "KrtpFileLocalOnly = Yes\n"
                                "GlobalDiscovery = No\n"
                                "KrtpMapExtPortViaUpnp = No\n"
                                "KrtpExtPort = 0\n"
                                "UpnpSearchAddress = \"239.255.255.250:1900\"\n"
                                "UpnpSearchAdapters = \"\"\n"
                                "KrtpManageServer = Yes\n"
                                "KrtpManagePort = 33334\n"
                                "WebUiServer = Yes\n"
                                "WebUiPort = 11000\n"
                                "WebUiLocalOnly = Yes\n"
                                "WebUiSetupMode = \"\"\n"
                                "DavServer = No\n"
                                "DavPort = 22222\n"
                                "DavLocalOnly = Yes\n"
                                "KrConnectDecided = No\n"
                                "CheckNewVersion = Yes\n"
                                "InstallNewVersion = No\n"
                                "Version = 0\n"
                                "HolderAppPath = \"\"\n"
                                "LimitedAccountPasswordFile = \"\"\n"
                                "LocalElevationGroup = \"\"\n"
                                "MaxConnectionsPerAddress = 32\n"
                                "ConnectionsKeptForSessions = 64\n"
                                "RequestHeadSeconds = 10\n"
                                "LogonThrottleMaxWait = 30\n"
                                "DavMaxLocksPerUser = 1000\n"
                                "DavMaxLocks = 65536\n"
                                "DavMaxLockOwnerBytes = 4096\n"
                                "DavMaxLockSeconds = 21600\n"
                                "</ServerSettings>\n";

class ServerFilesTix : public ::testing::Test {
protected:
    secretstest::TestInstallation m_install;
};

ReadResult ReadSettings(const std::string& text, NerFileServerSettings& st) {
    return ReadFrom(text, [&](CNerStream& s, DWORD& e, CStringW& t) { return st.GetTix(s, e, t); });
}

TEST_F(ServerFilesTix, SettingsWriterGivesEveryKeyInFileOrder) {
    NerFileServerSettings st;
    EXPECT_EQ(Written([&](CNerStream& s, DWORD& e, CStringW& t) { return st.PutTix(s, 0, e, t); }),
              kDefaultSettings);
}

TEST_F(ServerFilesTix, SettingsReadBackEqual) {
    NerFileServerSettings st;
    st.m_nLogLevel = 2;
    st.m_sLogFolder = u"/var/log/kr";
    st.m_sComputerId = u"my-box";
    st.m_sDeviceIdA = "S-BOX-240101_010203";
    st.m_bDavServer = true;
    st.m_nDavPort = 8080;
    st.m_Proxy.m_bUseProxy_Manual = true;
    st.m_Proxy.m_sHost = "proxy.local";
    st.m_Proxy.m_nPort = 3128;
    st.m_Proxy.m_sPasswd = "proxy-secret";
    st.m_nVersion = 1;
    st.m_sLocalElevationGroup = "kr-elevate";
    const std::string text =
        Written([&](CNerStream& s, DWORD& e, CStringW& t) { return st.PutTix(s, 0, e, t); });
    EXPECT_EQ(text.find("proxy-secret"), std::string::npos) << "the proxy password went out in the clear";
    NerFileServerSettings back;
    ASSERT_TRUE(ReadSettings(text, back).ok);
    EXPECT_EQ(back.m_nLogLevel, 2);
    EXPECT_EQ(U(back.m_sLogFolder), u"/var/log/kr");
    EXPECT_EQ(U(back.m_sComputerId), u"my-box");
    EXPECT_EQ(testutil::A(back.m_sDeviceIdA), "S-BOX-240101_010203");
    EXPECT_TRUE(back.m_bDavServer);
    EXPECT_EQ(back.m_nDavPort, 8080);
    EXPECT_TRUE(back.m_Proxy == st.m_Proxy);
    EXPECT_EQ(back.m_nVersion, 1);
    EXPECT_EQ(testutil::A(back.m_sLocalElevationGroup), "kr-elevate");
}

TEST_F(ServerFilesTix, SettingsReaderCases) {
    {
        NerFileServerSettings st;
        ASSERT_TRUE(ReadSettings("<ServerSettings>\n</ServerSettings>\n", st).ok);
        EXPECT_EQ(st.m_nVersion, 0);
        EXPECT_EQ(st.m_nKrtpFilePort, 33333);
    }
    {
        NerFileServerSettings st;
        ASSERT_TRUE(ReadSettings("<ServerSettings> LogLevel = 7 </ServerSettings>", st).ok);
        EXPECT_EQ(st.m_nLogLevel, 7);
    }
    {
        NerFileServerSettings st;
        ASSERT_TRUE(ReadSettings("<ServerSettings> DavServer = T </ServerSettings>", st).ok);
        EXPECT_TRUE(st.m_bDavServer);
        const ReadResult r = ReadSettings("<ServerSettings> DavServer = yes </ServerSettings>", st);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, "Name DavServer = Bool: bad value yes");
    }
    {
        // Unknown keys go with their values, one token or a whole object.
        NerFileServerSettings st;
        ASSERT_TRUE(ReadSettings("<ServerSettings> Future = 5 Nested = <X> A = 1 </X> WebUiPort = 1 "
                                 "</ServerSettings>",
                                 st)
                        .ok);
        EXPECT_EQ(st.m_nWebUiPort, 1);
        EXPECT_FALSE(ReadSettings("<ServerSettings> Future = ( \"a\" ) </ServerSettings>", st).ok);
    }
    {
        NerFileServerSettings st;
        ASSERT_TRUE(
            ReadSettings("<ServerSettings> LogFolder = \"C:\\\\Logs\\\\kr\" HtpassHome = \"C:\\\\Home\" "
                         "</ServerSettings>",
                         st)
                .ok);
        EXPECT_EQ(U(st.m_sLogFolder), u"C:/Logs/kr");
        EXPECT_EQ(U(st.m_sHtpassHome), u"C:\\Home");
    }
    {
        NerFileServerSettings st;
        const ReadResult r = ReadSettings("<ServerSettings> \"LogLevel\" = 1 </ServerSettings>", st);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, "string where token expected");
        EXPECT_FALSE(ReadSettings("<ServerSettings> LogLevel = 1", st).ok) << "a cut file must fail";
    }
}

TEST_F(ServerFilesTix, ResetKeepsTheInstallationPaths) {
    NerFileServerSettings st;
    st.m_sSSLCertificatePath = u"/etc/kr/cert.pem";
    st.m_sSSLPrivateKeyPath = u"/etc/kr/key.pem";
    st.m_sSSLCertChainPath = u"/etc/kr/chain.pem";
    st.m_sSSLAllowedCiphers = "HIGH";
    st.m_sHolderAppPath = u"/opt/holder";
    st.m_nLogLevel = 1;
    st.m_sComputerId = u"x";
    st.m_bSslAllow = false;
    st.Reset();
    EXPECT_EQ(U(st.m_sSSLCertificatePath), u"/etc/kr/cert.pem");
    EXPECT_EQ(U(st.m_sSSLPrivateKeyPath), u"/etc/kr/key.pem");
    EXPECT_EQ(U(st.m_sSSLCertChainPath), u"/etc/kr/chain.pem");
    EXPECT_EQ(testutil::A(st.m_sSSLAllowedCiphers), "HIGH");
    EXPECT_EQ(U(st.m_sHolderAppPath), u"/opt/holder");
    EXPECT_EQ(st.m_nLogLevel, 4);
    EXPECT_TRUE(st.m_sComputerId.IsEmpty());
    EXPECT_TRUE(st.m_bSslAllow);
}

TEST_F(ServerFilesTix, AccessMode) {
    struct Case {
        bool remote, noDisco, relay;
        bool localOnly, relayFlags;
    };
    for (const Case c : {Case{true, false, true, false, true}, Case{true, true, true, false, false},
                         Case{false, false, true, true, false}}) {
        NerFileServerSettings st;
        st.m_sListenOnlyIpAddr = "10.0.0.1";
        st.m_bKrtpFileServer = false;
        st.SetAccessMode(c.remote, c.noDisco, c.relay);
        EXPECT_TRUE(st.m_bKrtpFileServer);
        EXPECT_EQ(st.m_bKrtpFileLocalOnly, c.localOnly);
        EXPECT_TRUE(st.m_sListenOnlyIpAddr.IsEmpty());
        EXPECT_EQ(st.m_bGlobalDiscovery, c.relayFlags);
        EXPECT_EQ(st.m_bReceiver, c.relayFlags);
        EXPECT_EQ(st.m_bForwarderServer, c.relayFlags);
        EXPECT_EQ(st.m_bKrtpMapExtPortViaUpnp, c.relayFlags);
    }
    NerFileServerSettings st;
    st.m_bReceiver = true;
    st.SetAccessMode(false, false, false);
    EXPECT_TRUE(st.m_bReceiver) << "without the relay switch the relay flags stay";
}

// ---- accounts -----------------------------------------------------------------------------------

ReadResult ReadAccount(const std::string& text, NerFileServerAccount& acct) {
    return ReadFrom(text, [&](CNerStream& s, DWORD& e, CStringW& t) { return acct.GetTix(s, e, t); });
}

std::string WriteAccount(NerFileServerAccount& acct) {
    return Written([&](CNerStream& s, DWORD& e, CStringW& t) { return acct.PutTix(s, 0, e, t); });
}

TEST_F(ServerFilesTix, AccountWriterLayout) {
    NerFileServerAccount acct;
    acct.m_sUserID = u"alice";
    acct.m_sHomeFolder = u"  /srv/alice ";
    acct.m_nDiskQuota = 1000;
    const std::string text = WriteAccount(acct);
    EXPECT_EQ(text, "<Account>\n"
                    "UserID = \"alice\"\n"
                    "EMail = \"\"\n"
                    "PasswordProt = \"\"\n"
                    "HomeFolder = \"/srv/alice\"\n"
                    "HomeMapping = <AccountHomeMap>\n"
                    "Pairs = (  ) </AccountHomeMap>\n"
                    "SysUserID = \"\"\n"
                    "SysUserFullName = \"\"\n"
                    "SysUserAuthID = \"\"\n"
                    "SysUserPwdProt = \"\"\n"
                    "IsAdmin = No\n"
                    "ReadOnly = No\n"
                    "Impersonate = No\n"
                    "ProtectSystem = Yes\n"
                    "RegisterWithMediator = Yes\n"
                    "DiskQuota = 1000\n"
                    "</Account>\n");
    EXPECT_EQ(U(acct.m_sHomeFolder), u"/srv/alice") << "the writer trims the record itself";
}

TEST_F(ServerFilesTix, AccountPasswordsAreProtectedAndReadBack) {
    NerFileServerAccount acct;
    acct.m_sUserID = u"bob";
    acct.m_sPassword = u"p\u00e4ss w0rd";
    acct.m_sSysUserPwd = u"sys-secret";
    acct.m_HomeMap[CStringW(u"docs")] = u"/srv/bob/docs";
    acct.m_HomeMap[CStringW(u"pics")] = u"/srv/bob/pics";
    const std::string text = WriteAccount(acct);
    EXPECT_EQ(text.find("w0rd"), std::string::npos);
    EXPECT_EQ(text.find("sys-secret"), std::string::npos);
    EXPECT_NE(text.find(" | <AccountHomeMapPair>\n  Name = \"docs\"\n  Dir = \"/srv/bob/docs\"\n"
                        "</AccountHomeMapPair>\n"),
              std::string::npos)
        << text;
    NerFileServerAccount back;
    ASSERT_TRUE(ReadAccount(text, back).ok);
    EXPECT_EQ(U(back.m_sPassword), u"p\u00e4ss w0rd");
    EXPECT_EQ(U(back.m_sSysUserPwd), u"sys-secret");
    EXPECT_FALSE(back.m_bSecretLost);
    EXPECT_EQ(back.m_HomeMap.GetCount(), 2u);
    CStringW dir;
    EXPECT_TRUE(back.m_HomeMap.Lookup(CStringW(u"pics"), dir));
    EXPECT_EQ(U(dir), u"/srv/bob/pics");
}

TEST_F(ServerFilesTix, OlderPasswordForms) {
    {
        NerFileServerAccount acct;
        ASSERT_TRUE(ReadAccount("<Account> UserID = \"a\" PasswordClear = \"clear-one\" "
                                "HomeFolder = \" /h \" SysUserID = \"\tsys \" </Account>",
                                acct)
                        .ok);
        EXPECT_EQ(U(acct.m_sPassword), u"clear-one");
        EXPECT_EQ(U(acct.m_sHomeFolder), u"/h");
        EXPECT_EQ(U(acct.m_sSysUserID), u"sys");
        EXPECT_FALSE(acct.m_bSecretLost);
    }
    // Encrypted with the account-file pass phrase: readable only where the installation sets it.
    CStringA encr, sysEncr;
    CStringW sErr;
    ASSERT_TRUE(KrEncryptString(CStringW(u"old-secret"), CStringW(u"abcdefghijklmnopqr"), encr, sErr));
    ASSERT_TRUE(KrEncryptString(CStringW(u"old-sys"), CStringW(u"abcdefghijklmnopqr"), sysEncr, sErr));
    const std::string text = "<Account> UserID = \"old\" PasswordEncr = \"" + testutil::A(encr) +
                             "\" SysUserPwd = \"" + testutil::A(sysEncr) + "\" </Account>";
    {
        NerFileServerAccount acct;
        ASSERT_TRUE(ReadAccount(text, acct).ok) << "a missing pass phrase must not fail the account";
        EXPECT_TRUE(acct.m_sPassword.IsEmpty());
        EXPECT_TRUE(acct.m_sSysUserPwd.IsEmpty());
        EXPECT_TRUE(acct.m_bSecretLost);
    }
    NerRegWriteString(CStringW(u"abcdefghijklmnopqr"), HKEY_LOCAL_MACHINE,
                      u"Software\\Nerin Systems\\Korvelan", u"AccountFilePassPhrase");
    {
        NerFileServerAccount acct;
        ASSERT_TRUE(ReadAccount(text, acct).ok);
        EXPECT_EQ(U(acct.m_sPassword), u"old-secret");
        EXPECT_EQ(U(acct.m_sSysUserPwd), u"old-sys");
        EXPECT_FALSE(acct.m_bSecretLost);
    }
    NerRegWriteString(CStringW(u"another-phrase-xyz"), HKEY_LOCAL_MACHINE,
                      u"Software\\Nerin Systems\\Korvelan", u"AccountFilePassPhrase");
    {
        NerFileServerAccount acct;
        ASSERT_TRUE(ReadAccount(text, acct).ok);
        EXPECT_TRUE(acct.m_sPassword.IsEmpty());
        EXPECT_TRUE(acct.m_bSecretLost);
    }
    // A protected text that does not open here (damaged or of another machine).
    NerFileServerAccount acct;
    ASSERT_TRUE(
        ReadAccount(
            "<Account> UserID = \"p\" PasswordProt = \"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\" "
            "</Account>",
            acct)
            .ok);
    EXPECT_TRUE(acct.m_sPassword.IsEmpty());
    EXPECT_TRUE(acct.m_bSecretLost);
}

TEST_F(ServerFilesTix, HomeMapReaderCases) {
    struct Case {
        const char* text;
        const char* error; // null: reads
    };
    const Case cases[] = {
        {"<AccountHomeMap> Pairs = (  ) </AccountHomeMap>", nullptr},
        {"<AccountHomeMap> Pairs = ( | <AccountHomeMapPair> Name = \"n\" Dir = \"/d\" </AccountHomeMapPair> "
         "| <AccountHomeMapPair> Name = \"n\" Dir = \"/e\" </AccountHomeMapPair> ) </AccountHomeMap>",
         nullptr},
        {"<AccountHomeMap> Pairs ( ) </AccountHomeMap>", "TIX_GET_OBJ_LIST expecting = getting ("},
        {"<AccountHomeMap> Pairs = x ) </AccountHomeMap>", "TIX_GET_OBJ_LIST expecting ( getting x"},
        {"<AccountHomeMap> Pairs = ( <AccountHomeMapPair> ) </AccountHomeMap>",
         "TIX_GET_OBJ_LIST expecting | getting <AccountHomeMapPair>"},
    };
    for (const Case& c : cases) {
        NerAccountHomeMap map;
        map[CStringW(u"kept")] = u"/k";
        const ReadResult r = ReadFrom(
            c.text, [&](CNerStream& s, DWORD& e, CStringW& t) { return GetTixAccountHomeMap(map, s, e, t); });
        EXPECT_EQ(r.ok, c.error == nullptr) << c.text;
        if (c.error != nullptr) {
            EXPECT_EQ(r.text, c.error);
            EXPECT_EQ(r.err, 6u);
        } else {
            CStringW dir;
            EXPECT_TRUE(map.Lookup(CStringW(u"kept"), dir)) << "entries already there stay";
        }
    }
    NerAccountHomeMap map;
    ASSERT_TRUE(ReadFrom(cases[1].text, [&](CNerStream& s, DWORD& e, CStringW& t) {
                    return GetTixAccountHomeMap(map, s, e, t);
                }).ok);
    CStringW dir;
    ASSERT_TRUE(map.Lookup(CStringW(u"n"), dir));
    EXPECT_EQ(U(dir), u"/e") << "the later pair of one name wins";
}

TEST_F(ServerFilesTix, AccountListCounts) {
    const std::string one = "<Account> UserID = \"u1\" </Account> ";
    const std::string two = "<Account> UserID = \"u2\" </Account> ";
    struct Case {
        std::string text;
        bool ok;
        uint64_t count;
    };
    const Case cases[] = {
        {"<AccountList> nAccounts = 2 " + one + two + " </AccountList>", true, 2},
        {"<AccountList> nAccounts = 2 " + one + one + " </AccountList>", true, 1},
        {"<AccountList> nAccounts = 0 </AccountList>", true, 0},
        {"<AccountList> nAccounts = -3 </AccountList>", true, 0},
        {"<AccountList> nAccounts = 3 " + one + two + " </AccountList>", false, 0},
        {"<AccountList> nAccounts = 1 " + one + two + " </AccountList>", false, 0},
        {"<AccountList> nAccounts = 2000000000 " + one + " </AccountList>", false, 0},
    };
    for (const Case& c : cases) {
        NerFileServerAccountMap table;
        const ReadResult r = ReadFrom(
            c.text, [&](CNerStream& s, DWORD& e, CStringW& t) { return GetTixAccountList(table, s, e, t); });
        EXPECT_EQ(r.ok, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(table.GetCount(), c.count) << c.text;
        }
    }
}

TEST_F(ServerFilesTix, AccountListWriterLayout) {
    NerFileServerAccountMap table;
    table[CStringW(u"solo")].m_sUserID = u"solo";
    const std::string text =
        Written([&](CNerStream& s, DWORD& e, CStringW& t) { return PutTixAccountList(table, s, 0, e, t); });
    EXPECT_EQ(text.rfind("<AccountList>\nnAccounts = 1\n<Account>\nUserID = \"solo\"\n", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 26), "</Account>\n</AccountList>\n");
}

} // namespace

// A copy of an account is the same account for every check made on it, the run-time marks of
// how the server accepted it included (an htpass user copied into a session must stay one).
TEST_F(ServerFilesTix, ACopiedAccountKeepsHowTheServerAcceptedIt) {
    for (const bool htpass : {false, true})
        for (const bool local : {false, true}) {
            NerFileServerAccount a;
            a.m_sUserID = u"ann";
            a.m_bIsHtpassUser = htpass;
            a.m_bLocalPeer = local;
            const NerFileServerAccount copied(a);
            NerFileServerAccount assigned;
            assigned = a;
            EXPECT_EQ(copied.m_bIsHtpassUser, htpass);
            EXPECT_EQ(assigned.m_bIsHtpassUser, htpass);
            EXPECT_EQ(copied.m_bLocalPeer, local);
            EXPECT_EQ(assigned.m_bLocalPeer, local);
        }
}
