// krfstool's developer commands against a kr-server and the online account: a file opened,
// written and closed over krtp, a folder listed twice, a file uploaded twice, a download stopped
// after 4 MiB and then done again, and a shared folder added, listed and deleted.
//
// Which server, account, folders and passwords they use belongs to whoever runs them, so all of
// it comes from the environment; nothing is built in, and a command whose setting is missing
// says which one and sends nothing:
//
//   KR_TEST_KRTP_SERVER       host[:port] of the kr-server
//   KR_TEST_KRTP_USER         its account
//   KR_TEST_KRTP_PASSWORD     that account's password
//   KR_TEST_KRTP_FOLDER       the server folder the commands work in, as the path of a krtp URL
//                             ("/file:///srv/kr-test" in an administrator's session, "/" or
//                             "/sub" in a home); empty means the session's root
//   KR_TEST_LOCAL_FOLDER      the local folder of the upload's source and the download's target
//                             ("dir A/dbg_x86_1.exe" in it)
//   KR_TEST_KRTP_LIST_PAUSE   seconds between the two listings of "/test-fs-list", 120 unset
//   KR_TEST_SHARING_USER, KR_TEST_SHARING_PASSWORD, KR_TEST_SHARING_TO_USER,
//   KR_TEST_SHARING_COMPUTER  the online account that shares, the one it shares with, and the
//                             computer the folder is on; the mediator is the installation's
#include <cstdlib>

#include "krfilesys/core/KrCopyBetweenFs.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/krtp/KrOnlineAccount.h"
#include "krfstool/krfstool.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-temp.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

// The local file both transfer commands use, and the server files beside it.
constexpr const char16_t* kTransferName = u"dbg_x86_1.exe";

// Takes the value of each named setting in turn; the first that is missing is printed, with
// the command's prefix, and ends the command.
class Settings {
public:
    explicit Settings(const char16_t* prefix) : m_prefix(prefix) {}
    bool Need(const char* name, CStringW& value) {
        if (!m_ok)
            return false;
        value = KrfstoolEnvSetting(name);
        if (value.IsEmpty()) {
            NerConsolePrintf(u"%sthe setting %S is not set\n", m_prefix, CStringA(name));
            m_ok = false;
        }
        return m_ok;
    }

private:
    const char16_t* m_prefix;
    bool m_ok = true;
};

// The connection record of the test server: its URL with the test folder, the account, and the
// password handed over as plain text (the record seals it).
bool ServerConnection(const char16_t* prefix, KrConnectInfo& conn) {
    Settings s(prefix);
    CStringW server, user, password;
    if (!s.Need("KR_TEST_KRTP_SERVER", server) || !s.Need("KR_TEST_KRTP_USER", user) ||
        !s.Need("KR_TEST_KRTP_PASSWORD", password))
        return false;
    CStringW folder = KrfstoolEnvSetting("KR_TEST_KRTP_FOLDER");
    while (folder.EndsWith(u"/"))
        folder.Truncate(folder.GetLength() - 1);
    if (!folder.IsEmpty() && !folder.StartsWith(u"/"))
        folder = u"/" + folder;
    conn.m_sUrl = u"krtp://" + server + folder;
    conn.m_sUserID = user;
    if (!conn.SetPasswordPlain(password)) {
        NerConsolePrintf(u"%sthe password of KR_TEST_KRTP_PASSWORD cannot be sealed\n", prefix);
        return false;
    }
    return true;
}

// A new file system for the record's URL, connected with the progress sink.
bool ConnectServer(const KrConnectInfo& conn, ICopyProgress* progress, KrFileSysPtr& fs, DWORD& eErr,
                   CStringW& sErr) {
    fs = KrCreateFileSysForUrl(conn.m_sUrl);
    if (!fs) {
        eErr = 6;
        sErr = u"no file system for " + conn.m_sUrl;
        return false;
    }
    return fs->Connect(conn, progress, eErr, sErr);
}

// The local test file's folder ("dir A" of KR_TEST_LOCAL_FOLDER), connected; sName is the
// file's path in it.
bool ConnectLocalFile(const char16_t* prefix, KrFileSysPtr& local, CStringW& sName, DWORD& eErr,
                      CStringW& sErr) {
    CStringW folder;
    Settings s(prefix);
    if (!s.Need("KR_TEST_LOCAL_FOLDER", folder))
        return false;
    CStringW full;
    if (!KrfstoolLocalFullPath(folder + u"/dir A/" + kTransferName, full, sErr))
        return false;
    KrFileSys* raw = nullptr;
    const bool ok = KrConnectLocalFS(full, raw, sName, nullptr, eErr, sErr);
    local = raw;
    return ok;
}

// Goes on whatever it is told.
class CProgress : public ICopyProgress {
public:
    bool OnProgress(LONGLONG, int, DWORD&, CStringW&) override { return true; }
    void Message(int, const CStringW&) override {}
};

// Asks for a soft stop once more than 4 MiB are done while armed; the file system stops at its
// next check. The copy between two file systems reports no bytes of its own, so the bytes are
// those the connection's socket moves.
class TestCopyProgress : public ICopyProgress {
public:
    TestCopyProgress() { m_bReportSocketBytes = true; }
    bool OnProgress(LONGLONG nBytesDone, int, DWORD&, CStringW&) override {
        if (m_bArmed && nBytesDone > 0x3FFFFF)
            RequestStop(false, "Test");
        return true;
    }
    void Message(int, const CStringW&) override {}
    bool m_bArmed = true;
};

int TestFsOpenWrite() {
    const char16_t* prefix = u"|UM| Failed to connect: ";
    NerConsolePrintf(u"|UM| >>> main()\n");
    KrConnectInfo conn;
    if (!ServerConnection(prefix, conn))
        return -1;
    CProgress progress;
    DWORD eErr = 0;
    CStringW sErr;
    KrFileSysPtr fs;
    if (!ConnectServer(conn, &progress, fs, eErr, sErr)) {
        NerConsolePrintf(u"|UM| Failed to connect: %s\n", sErr);
        return -1;
    }
    NerConsolePrintf(u"|UM| Connected!\n");
    if (!fs->OpenFile(0, u"/testtest.txt", kKrOpenWrite | kKrOpenCreateNew, eErr, sErr)) {
        fs->Close();
        NerConsolePrintf(u"|UM| Failed to open file : %s\n", sErr);
        return -1;
    }
    // The text and its terminating zero.
    if (!fs->WriteBuf(0, "test", 5, eErr, sErr)) {
        NerConsolePrintf(u"|UM| Failed to write file: %s\n", sErr);
        fs->Close();
        return -1;
    }
    if (!fs->CloseFile(0, eErr, sErr)) {
        NerConsolePrintf(u"|UM| Failed to write file: %s\n", sErr);
        fs->Close();
        return -1;
    }
    fs->Close();
    NerConsolePrintf(u"|UM| <<< main()\n");
    return 0;
}

int TestFsList() {
    KrConnectInfo conn;
    if (!ServerConnection(u"", conn))
        return 1;
    uint64_t pause = 120;
    const CStringW pauseText = KrfstoolEnvSetting("KR_TEST_KRTP_LIST_PAUSE");
    DWORD eErr = 0;
    CStringW sErr;
    if (!pauseText.IsEmpty() &&
        !KrParseUInt64(KrfstoolNarrow(pauseText), "KR_TEST_KRTP_LIST_PAUSE", pause, eErr, sErr)) {
        NerConsolePrintf(u"%s\n", sErr);
        return 1;
    }
    KrFileSysPtr fs;
    if (!ConnectServer(conn, nullptr, fs, eErr, sErr))
        return 1;
    CNerList<NerFileInfo> items;
    if (!fs->ListDir(u"/", items, eErr, sErr))
        return 1;
    NerSleepSeconds(static_cast<DWORD>(pause));
    items.RemoveAll();
    if (!fs->ListDir(u"/", items, eErr, sErr))
        return 1;
    fs->Close();
    return 0;
}

int TestKrtpUpload() {
    KrConnectInfo conn;
    if (!ServerConnection(u"", conn))
        return 1;
    DWORD eErr = 0;
    CStringW sErr, name;
    KrFileSysPtr fs, local;
    if (!ConnectLocalFile(u"", local, name, eErr, sErr) || !ConnectServer(conn, nullptr, fs, eErr, sErr))
        return 1;
    const CStringW target = CStringW(u"/dir B/") + kTransferName;
    for (int round = 0; round < 2; ++round) {
        LONGLONG length = -1;
        if (!KrCopyFileBetweenFs(local.Get(), name, fs.Get(), target, CStringW(), length, eErr, sErr))
            return 1;
    }
    fs->Close();
    NerConsolePrintf(u"|UM| <<< main()\n");
    return 0;
}

int TestKrtpDownload() {
    TestCopyProgress progress;
    KrConnectInfo conn;
    if (!ServerConnection(u"", conn))
        return 1;
    DWORD eErr = 0;
    CStringW sErr, name;
    KrFileSysPtr fs, local;
    if (!ConnectServer(conn, &progress, fs, eErr, sErr) || !ConnectLocalFile(u"", local, name, eErr, sErr))
        return 1;
    const CStringW source = CStringW(u"/dir A/") + kTransferName;
    LONGLONG length = -1;
    if (KrCopyFileBetweenFs(fs.Get(), source, local.Get(), name, CStringW(), length, eErr, sErr))
        return 0;
    progress.m_bArmed = false;
    progress.ResetStop();
    length = -1;
    const bool ok = KrCopyFileBetweenFs(fs.Get(), source, local.Get(), name, CStringW(), length, eErr, sErr);
    fs->Close();
    return ok ? 0 : 9;
}

int TestKrtpSharing() {
    Settings s(u"The sharing test needs ");
    CStringW user, password, toUser, computer;
    if (!s.Need("KR_TEST_SHARING_USER", user) || !s.Need("KR_TEST_SHARING_PASSWORD", password) ||
        !s.Need("KR_TEST_SHARING_TO_USER", toUser) || !s.Need("KR_TEST_SHARING_COMPUTER", computer))
        return 1;
    KrSharedFolder folder;
    folder.m_sOwnerUserA = NerWideToUtf8(user);
    folder.m_sComputerA = NerWideToUtf8(computer);
    folder.m_sFolderA = "file:///c:/mfg";
    folder.m_sToUserA = NerWideToUtf8(toUser);
    folder.m_sToFolderA = "mf";
    folder.m_bReadOnly = true;
    // The answers are not looked at: the requests are what the command exercises.
    DWORD eErr = 0;
    CStringW sErr;
    NerOnlineAccountAddShared(user, password, folder, false, eErr, sErr);
    KrSharedFolderList list;
    NerOnlineAccountGetShared(user, password, list, eErr, sErr);
    NerOnlineAccountDeleteShared(user, password, folder, eErr, sErr);
    return 0;
}

} // namespace

CStringW KrfstoolEnvSetting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? NerUtf8ToWide(CStringA(value)) : CStringW();
}

int KrfstoolKrtpTest(const CStringA& word) {
    if (word == "/test-fs-open-write")
        return TestFsOpenWrite();
    if (word == "/test-fs-list")
        return TestFsList();
    if (word == "/test-krtp-upload")
        return TestKrtpUpload();
    if (word == "/test-krtp-download")
        return TestKrtpDownload();
    return TestKrtpSharing();
}

} // namespace NER
