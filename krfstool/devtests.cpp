// krfstool's developer commands ("/test-..."): local file writing, locking and times, the
// computer's accounts and addresses, HTTP requests, mass file creation and sequence files; the
// TLS commands are in devtests-tls, those against a kr-server and the online account in
// devtests-krtp. The LAN server list and UPnP discovery answer with their failure code and say
// that they are not in this build.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/krtp/KrManageClient.h"
#include "krfilesys/local/WinFileSys.h"
#include "krfstool/krfstool.h"
#include "portable/base/ner-base.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/system/ner-file.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-temp.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

// The C library's integer reading of a narrowed operand: digits up to the first other character.
long long AtoLL(const CStringW& text) {
    return std::atoll(KrfstoolNarrow(text).GetString());
}

int TestWriteFile(const KrfstoolWords& a) {
    const long long offset = AtoLL(a[3]);
    const CStringA text = KrfstoolNarrow(a[4]);
    if (text.IsEmpty() || offset == 0)
        NerConsolePrintf(u"Expected: /test-write-file file-path offset text\n");
    CNerFile file;
    DWORD eErr = 0;
    CStringW sErr;
    bool ok = file.OpenWrite(a[2], true, 0644, eErr, sErr) && file.SetPosition(offset, eErr, sErr) &&
              file.Write(text.GetString(), static_cast<DWORD>(text.GetLength()), eErr, sErr) &&
              file.Close(eErr, sErr);
    if (!ok) {
        file.CloseQuiet();
        NerConsolePrintf(u"Sync error: %s\n", sErr);
        return -1;
    }
    NerConsolePrintf(u"File Write OK\n");
    return 0;
}

int TestGenFiles(const KrfstoolWords& a) {
    const long long count = AtoLL(a[3]);
    CStringW folder = a[2];
    NerToPortablePathNoCheck(folder);
    CStringW url = u"file://" + folder;
    KrFileSysPtr fs(new WinFileSys());
    KrConnectInfo conn;
    conn.m_sUrl = url;
    DWORD eErr = 0;
    CStringW sErr;
    if (!fs->Connect(conn, nullptr, eErr, sErr))
        return -1;
    int64_t t = static_cast<int64_t>(std::time(nullptr)) - count * 60;
    for (long long i = 1; i <= count; ++i) {
        CStringW name;
        name.Format(u"ts-%06lld.txt", i);
        if (!NerWriteFileFromStringA(folder + u"/" + name, CStringA("test file"), eErr, sErr)) {
            NerConsolePrintf(u"File error: %s\n", sErr);
            return -1;
        }
        if (!fs->SetFileModTime(u"/" + name, static_cast<DWORD>(t), static_cast<DWORD>(t), eErr, sErr)) {
            NerConsolePrintf(u"SetTime error: %s\n", sErr);
            return -1;
        }
        t += 60;
    }
    return 0;
}

// "&#" digits ";" replaced by the character of that code.
CStringW DecodeCharRefs(const CStringW& text) {
    CStringW out;
    for (int i = 0; i < text.GetLength();) {
        if (text[i] == u'&' && i + 1 < text.GetLength() && text[i + 1] == u'#') {
            int j = i + 2;
            uint32_t code = 0;
            while (j < text.GetLength() && text[j] >= u'0' && text[j] <= u'9' && code < 0x110000)
                code = code * 10 + static_cast<uint32_t>(text[j++] - u'0');
            if (j > i + 2 && j < text.GetLength() && text[j] == u';' && code != 0 && code < 0x110000) {
                if (code >= 0x10000) {
                    code -= 0x10000;
                    out += static_cast<char16_t>(0xD800 + (code >> 10));
                    out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
                } else {
                    out += static_cast<char16_t>(code);
                }
                i = j + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

int TestCreateFile(const KrfstoolWords& a) {
    const CStringW name = DecodeCharRefs(a[2]);
    CStringW folder, sErr;
    DWORD eErr = 0;
    if (!KrfstoolGetCurrentFolder(folder, eErr, sErr) ||
        !NerWriteFileFromStringA(folder + u"/" + name, CStringA("test file"), eErr, sErr)) {
        NerConsolePrintf(u"File error: %s\n", sErr);
        return -1;
    }
    return 0;
}

int TestLockFile(const KrfstoolWords& a) {
    const CStringW path = a.GetCount() > 2 ? CStringW(a[2]) : CStringW();
    CNerFile file;
    DWORD eErr = 0;
    CStringW sErr;
    if (!file.OpenWrite(path, true, 0644, eErr, sErr) ||
        !file.WriteStringA(CStringA("test body"), eErr, sErr)) {
        NerConsolePrintf(u"File error: %s\n", sErr);
        return -1;
    }
    // Linux locks are advisory: programs that do not ask for the lock are not kept out.
    if (::flock(file.GetHandle(), LOCK_EX | LOCK_NB) != 0)
        NerConsolePrintf(u"File error: %s\n", u"cannot take the exclusive lock");
    else
        NerConsolePrintf(
            u"Holding an exclusive flock on the file for 600 seconds; programs that do not ask for "
            u"the lock may still open it\n");
    NerSleepSeconds(600);
    file.CloseQuiet();
    return 0;
}

int TestGenBadTimes(const KrfstoolWords& a) {
    const CStringW folder = a[2];
    uint64_t t = 4294967295ull;
    DWORD eErr = 0;
    CStringW sErr;
    for (int j = 1; j <= 20; ++j) {
        CStringW name;
        name.Format(u"ts-%03d.txt", j);
        const CStringW path = folder + u"/" + name;
        if (!NerWriteFileFromStringA(path, CStringA("test file"), eErr, sErr)) {
            NerConsolePrintf(u"File error: %s\n", sErr);
            return -1;
        }
        // Only the low 32 bits count, read as unsigned seconds since 1970.
        const int64_t low = static_cast<int64_t>(t & 0xFFFFFFFFull);
        if (!KrfstoolSetLocalModTime(path, low, eErr, sErr)) {
            NerConsolePrintf(u"File error: %s\n", u"Cannot SetFileModTime: " + sErr);
            return -1;
        }
        t += 86400;
    }
    return 0;
}

int TestWindowsUsers() {
    // The local accounts: name and the GECOS field; Linux accounts have no e-mail identity.
    ::setpwent();
    while (struct passwd* pw = ::getpwent()) {
        const CStringW name = NerUtf8ToWide(pw->pw_name);
        const CStringW gecos = NerUtf8ToWide(pw->pw_gecos != nullptr ? pw->pw_gecos : "");
        CStringW full = gecos;
        const int comma = full.FindChar(u',');
        if (comma >= 0)
            full = full.Left(comma);
        NerConsolePrintf(u"23: User=%s Name=%s Full=%s Comment=%s\n", name, name, full, gecos);
    }
    ::endpwent();
    return 0;
}

bool SpecialIPv4(uint32_t a) {
    const uint32_t b0 = a >> 24, b1 = (a >> 16) & 0xFF;
    return b0 == 0 || b0 == 127 || (b0 == 169 && b1 == 254) || b0 >= 224 ||
           (b0 == 100 && (b1 & 0xC0) == 64) || (b0 == 192 && b1 == 0 && ((a >> 8) & 0xFF) == 2) ||
           (b0 == 198 && (b1 == 18 || b1 == 19));
}

int TestGetLocalAddress() {
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        NerConsolePrintf(u"ERROR: %s", u"cannot read the network interfaces");
        return 1;
    }
    CStringW text;
    int count = 0;
    for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET)
            continue;
        const auto* in = reinterpret_cast<const struct sockaddr_in*>(it->ifa_addr);
        const uint32_t a = ntohl(in->sin_addr.s_addr);
        if ((a >> 24) == 127)
            continue;
        ++count;
        if (SpecialIPv4(a))
            continue;
        char buffer[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &in->sin_addr, buffer, sizeof buffer);
        text += NerUtf8ToWide(buffer) + u",";
    }
    ::freeifaddrs(list);
    if (count == 0) {
        NerConsolePrintf(u"ERROR: no network interface detected");
        return 1;
    }
    if (text.EndsWith(u","))
        text.Truncate(text.GetLength() - 1);
    NerConsolePrintf(u"%s", text);
    return 0;
}

int TestCreateFilesBatch(const KrfstoolWords& a) {
    if (a.GetCount() < 4) {
        NerConsolePrintf(
            u"\nUSAGE: krfstool /test-create-files-batch <target-directory-path> <number-of-files>\n\n");
        return 1;
    }
    CStringW folder = a[2];
    NerRemoveTrailingSlash(folder);
    uint64_t count = 0;
    DWORD eErr = 0;
    CStringW sErr;
    if (!KrParseUInt64(KrfstoolNarrow(a[3]), "number-of-files", count, eErr, sErr)) {
        NerConsolePrintf(u"Bad file count specified: %s, error: %s\n", a[3], sErr);
        return 1;
    }
    NerFileInfo info;
    DWORD e = 0;
    CStringW s;
    if (!(NerGetFileInfo(folder, info, e, s) && info.m_bFolder) && !NerMakeFolder(folder, 0755, eErr, sErr)) {
        NerConsolePrintf(u"Creating directory: %s, got error %s\n", folder, sErr);
        return 1;
    }
    CStringA body;
    char* p = body.GetBuffer(358400);
    std::memset(p, 0xAB, 358400);
    body.ReleaseBuffer(358400);
    for (uint64_t m = 0; m < count; ++m) {
        if (m % 1000 == 0)
            NerConsolePrintf(u"%llu of %llu done\n", static_cast<unsigned long long>(m),
                             static_cast<unsigned long long>(count));
        CStringW name;
        name.Format(u"/file-%llu", static_cast<unsigned long long>(m));
        if (!NerWriteFileFromStringA(folder + name, body, eErr, sErr)) {
            NerConsolePrintf(u"Error writing file %s: %s", name, sErr);
            return 1;
        }
    }
    return 0;
}

// One transaction on a fresh connection; a failure is printed as "<what> error: " and the
// server's own text when it gave one.
bool RunPrinted(NerHttpTxn& txn, NerHttpConnParams& params, const char16_t* what) {
    DWORD eErr = 0;
    CStringW sErr;
    if (NerHttpDoTxnAndClose(txn, params, nullptr, eErr, sErr))
        return true;
    NerHttpApplyServerError(txn, eErr, sErr);
    NerConsolePrintf(u"%s error: %s\n", what, sErr);
    return false;
}

// "/test-get" url [range] and "/test-head" url: one request on a fresh connection, the body
// printed as it came.
int TestHttpRequest(const KrfstoolWords& argv, bool bHead) {
    NerHttpConnParams params;
    params.m_sUrl = argv[2];
    NerHttpTxn txn;
    txn.m_sVerbA = bHead ? "HEAD" : "GET";
    if (!bHead && argv.GetCount() > 3)
        txn.m_sReqHeadersA.Format("Range: %s\r\n", KrfstoolNarrow(argv[3]));
    if (!RunPrinted(txn, params, u"Get"))
        return -1;
    NerConsolePrintf(u"Received: %S\n", txn.m_sRespBodyA);
    return 0;
}

// "/test-add-user": one AddUser request to the local server's Manage port. The administrator
// and the new account come from the environment (KR_TEST_ADMIN_USER, KR_TEST_ADMIN_PASSWORD,
// KR_TEST_NEW_USER, KR_TEST_NEW_PASSWORD, and KR_TEST_NEW_USER_HOME for its home folder when
// set): there is no built-in test password, and without them nothing is sent.
int TestAddUser() {
    const auto env = KrfstoolEnvSetting;
    const CStringW admin = env("KR_TEST_ADMIN_USER"), adminPassword = env("KR_TEST_ADMIN_PASSWORD");
    const CStringW user = env("KR_TEST_NEW_USER"), password = env("KR_TEST_NEW_PASSWORD");
    const CStringW home = env("KR_TEST_NEW_USER_HOME");
    if (admin.IsEmpty() || adminPassword.IsEmpty() || user.IsEmpty() || password.IsEmpty()) {
        NerConsolePrintf(
            u"Manage error: set KR_TEST_ADMIN_USER, KR_TEST_ADMIN_PASSWORD, KR_TEST_NEW_USER and "
            u"KR_TEST_NEW_PASSWORD\n");
        return -1;
    }
    NerHttpConnParams params;
    params.m_sUrl.Format(u"http://127.0.0.1:%d", static_cast<int>(KrManageClient::LocalManagePort()));
    params.m_sUserId = admin;
    params.m_sPasswd = adminPassword;
    params.m_bUseProxy = false;
    NerHttpTxn txn;
    txn.m_sVerbA = "Manage";
    // Line breaks in a value would start headers of their own.
    auto line = [&](const char* name, const CStringW& value) {
        CStringA text = NerWideToUtf8(value);
        text.Replace("\r", "_");
        text.Replace("\n", "_");
        txn.m_sReqHeadersA.AppendFormat("%s: %s\r\n", name, text);
    };
    txn.m_sReqHeadersA = "Manage-method: AddUser\r\n";
    line("userid", user);
    line("password", password);
    if (!home.IsEmpty())
        line("home-path", home);
    return RunPrinted(txn, params, u"Manage") ? 0 : -1;
}

} // namespace

int PerformTest(const KrfstoolWords& argv) {
    const uint32_t n = argv.GetCount();
    const CStringA word = n > 1 ? KrfstoolNarrow(argv[1]) : CStringA();
    auto is = [&](const char* name, uint32_t minimum) { return word == name && n >= minimum; };
    if (is("/test-write-file", 5))
        return TestWriteFile(argv);
    if (is("/test-gen-files", 4))
        return TestGenFiles(argv);
    if (is("/test-create-file", 3))
        return TestCreateFile(argv);
    if (is("/test-lock-file", 2))
        return TestLockFile(argv);
    if (is("/test-gen-bad-times", 3))
        return TestGenBadTimes(argv);
    if (is("/test-add-user", 2))
        return TestAddUser();
    if (is("/test-windows-users", 2))
        return TestWindowsUsers();
    if (is("/test-get", 3))
        return TestHttpRequest(argv, false);
    if (is("/test-head", 3))
        return TestHttpRequest(argv, true);
    if (word == "/test-list-servers-lan") {
        if (n < 3) {
            NerConsolePrintf(u"\nUSAGE: /test-list-servers-lan <user_id>\n");
            return 255;
        }
        return KrfstoolTestListServersLan(argv[2]);
    }
    if (word == "/test-krtp-sharing" || word == "/test-fs-open-write" || word == "/test-fs-list" ||
        word == "/test-krtp-upload" || word == "/test-krtp-download")
        return KrfstoolKrtpTest(word);
    if (word == "/test-ssl-common" || word == "/test-cipher-probe" || word == "/test-ssl-session-reuse")
        return KrfstoolTlsTest(word, argv);
    if (word == "/test-get-local-address")
        return TestGetLocalAddress();
    if (word == "/test-upnp-discovery")
        return KrfstoolTestUpnpDiscovery();
    if (word == "/test-create-files-batch")
        return TestCreateFilesBatch(argv);
    if (word == "/test-fs-sequence") {
        if (n < 3) {
            NerConsolePrintf(u"\nUSAGE: krfstool /test-fs-sequence <sequence-file>\n");
            return 1;
        }
        return KrfstoolRunSequenceFile(argv[2]);
    }
    NerAssertReport("krfstool", __LINE__, 0, u"FALSE", 1);
    NerConsolePrintf(u"Unknown test!\n");
    return 255;
}

} // namespace NER
