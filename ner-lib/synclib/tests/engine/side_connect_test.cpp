// The connection of a job's sides over file systems with chosen answers, their status texts, the
// mirror key URLs and mirror folder names, and the rescan of excluded folders before a deletion.

#include <gtest/gtest.h>

#include <cstdlib>

#include "krfilesys/wrap/EncrFileSys.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-user.h"
#include "portable/tests/support/secrets_test_util.h"
#include "synclib/engine/sync-job.h"
#include "synclib/tests/support/engine_test_util.h"

namespace {

using synctest::MemPrototypes;
using synctest::RecordingSink;
using synctest::Utf8;

class SideConnection : public ::testing::Test {
protected:
    void SetUp() override {
        m_prototypes =
            std::make_unique<MemPrototypes>(synctest::AllCapabilities(), synctest::AllCapabilities());
        fstest::MemFileSys::Store(u"left")->PutFolder(u"/data");
        fstest::MemFileSys::Store(u"right")->PutFolder(u"/data");
        m_job.SetProgress(&m_sink);
        m_job.m_options.Side1.m_Eff_Conn.m_sUrl = u"meml://left/data";
        m_job.m_options.Side2.m_Eff_Conn.m_sUrl = u"memr://right/data";
        m_fs.SetCount(2);
    }
    void TearDown() override {
        KrSetInteractiveSessionForTesting(-1);
        g_SyncLibOptions = KrSyncLibOptions();
        m_fs.RemoveAll();
        m_prototypes.reset();
    }
    bool Connect(int side, bool quiet = false) {
        m_eErr = 0;
        m_sErr.Empty();
        return m_job.ConnectSide(side, quiet, &m_sink, m_fs, m_eErr, m_sErr);
    }
    fstest::MemFileSys* Fs(int side) { return static_cast<fstest::MemFileSys*>(m_fs.GetAt(side).Get()); }

    std::unique_ptr<MemPrototypes> m_prototypes;
    RecordingSink m_sink;
    CSyncJob m_job;
    CNerArray<KrFileSysPtr> m_fs;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(SideConnection, ConnectsAndPointsAtTheFolder) {
    KrSetInteractiveSessionForTesting(1);
    m_job.m_options.CopyCreateTime = true;
    m_job.m_options.ReconnectSeconds = 33;
    ASSERT_TRUE(Connect(0)) << Utf8(m_sErr);
    fstest::MemFileSys* fs = Fs(0);
    ASSERT_NE(fs, nullptr);
    EXPECT_TRUE(fs->IsConnected());
    EXPECT_EQ(Utf8(fs->GetRootDir()), "/data");
    // The run-time fields of the connection record.
    EXPECT_TRUE(fs->m_lastConnect.m_RunOpts.m_bCopyLockedFiles);
    EXPECT_TRUE(fs->m_lastConnect.m_RunOpts.m_bJobOption);
    EXPECT_EQ(fs->m_lastConnect.m_RunOpts.m_nRetryTimeoutSec, 33u);
    EXPECT_FALSE(fs->m_lastConnect.m_RunOpts.m_bConnectFlag);
    EXPECT_TRUE(fs->m_sSystemUserId.IsEmpty()); // an interactive session
    EXPECT_TRUE(m_sink.Logged("SideConnect: URL=; AccountKey=\n"));
    EXPECT_TRUE(m_sink.Logged("Connected to "));
    EXPECT_EQ(Utf8(m_job.m_sides[0].m_sDescription), "Memory store left");
    ASSERT_FALSE(m_sink.m_sideInfo.empty());
    EXPECT_EQ(m_sink.m_sideInfo.back(), "0:Memory store left \n"); // no disk space from this class
}

TEST_F(SideConnection, OutsideAnInteractiveSessionTheUserIsNamed) {
    KrSetInteractiveSessionForTesting(0);
    ASSERT_TRUE(Connect(1)) << Utf8(m_sErr);
    EXPECT_EQ(Utf8(Fs(1)->m_sSystemUserId), Utf8(NerGetUserName()));
}

TEST_F(SideConnection, Refusals) {
    m_job.m_options.Side1.m_Eff_Conn.m_sUrl.Empty();
    EXPECT_FALSE(Connect(0));
    EXPECT_EQ(m_eErr, 6u);
    EXPECT_EQ(Utf8(m_sErr), "L: Folder is not specified");

    m_job.m_options.Side2.m_Eff_Conn.m_sUrl = u"ftp://host/dir";
    EXPECT_FALSE(Connect(1));
    EXPECT_EQ(Utf8(m_sErr), "R: No file system for ftp://host/dir");

    m_job.m_options.Side2.m_Eff_Conn.m_sUrl = u"onedrive://me/docs";
    EXPECT_FALSE(Connect(1));
    EXPECT_EQ(Utf8(m_sErr),
              "R: No file system for onedrive://me/docs\r\nFile system at onedrive://me/docs has been "
              "replaced by New OneDrive V2 API.\r\nClick Browse button to Re-Browse to your OneDrive "
              "sync folder, as New OneDrive requires browser-based authentication (OAuth2)");

    // A missing folder without CreateFolderIfNotFound; the file system refuses to connect.
    m_job.m_options.Side2.m_Eff_Conn.m_sUrl = u"memr://right/none";
    EXPECT_FALSE(Connect(1));
    EXPECT_EQ(m_eErr, 17u);
}

TEST_F(SideConnection, PathVariablesAreExpanded) {
    setenv("KR_TEST_SIDE", "data", 1);
    m_job.m_options.Side1.m_Eff_Conn.m_sUrl = u"meml://left/%KR_TEST_SIDE%/";
    ASSERT_TRUE(Connect(0)) << Utf8(m_sErr);
    EXPECT_TRUE(m_sink.Logged("Expanded 'meml://left/%KR_TEST_SIDE%/' to 'meml://left/data/'\n"));
    EXPECT_EQ(Utf8(Fs(0)->m_Conn.m_sUrl), "meml://left/data"); // without the trailing slash
    unsetenv("KR_TEST_SIDE");
}

// The wrapper gets the switches and the folder's clear password, never its stored form: a key
// made of that would tie the folder to this installation's secrets.
TEST_F(SideConnection, EncryptedSidesGoThroughTheWrapper) {
    secretstest::TestInstallation install;
    NER::KrFolderOptions& opts = m_job.m_options.Side1.m_Eff_Opts;
    opts.bEncryptFiles = true;
    ASSERT_TRUE(opts.SetPassword("clear password", m_eErr, m_sErr)) << Utf8(m_sErr);
    Connect(0); // the wrapper of the test does not know the URL: only its set-up is looked at
    fstest::MemFileSys* fs = Fs(0);
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(Utf8(fs->GetFsString(1)), "encr://");
    EXPECT_TRUE(fs->m_boolOptions[137]);
    EXPECT_FALSE(fs->m_boolOptions[138]);
    EXPECT_EQ(fs->m_textOptions[139], "clear password");

    // A stored form this installation cannot read, or none at all, connects nothing.
    for (const char* stored : {"not-a-stored-form", ""}) {
        opts.sPasswdEncrd = stored;
        EXPECT_FALSE(Connect(0)) << stored;
        EXPECT_EQ(m_eErr, 6u);
        EXPECT_EQ(m_fs.GetAt(0).Get(), nullptr);
        const std::string why = Utf8(m_sErr);
        EXPECT_TRUE(why.rfind("Cannot read the encryption password of 'meml://left/data': ", 0) == 0 ||
                    why == "Encrypted folder without an encryption password: meml://left/data")
            << why;
    }
}

// A class whose root's information call fails with code 5.
class FailingRootFs : public fstest::MemFileSys {
public:
    explicit FailingRootFs(fstest::MemConfig c) : MemFileSys(c) {}
    NER::KrFileSys* NewInstance() override { return new FailingRootFs(Config()); }
    bool GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) override {
        ++m_nRootInfo;
        if (sPath.IsEmpty()) {
            eErr = 5;
            sErr = u"no access";
            return false;
        }
        return MemFileSys::GetInfo(sPath, info, eErr, sErr);
    }
    int m_nRootInfo = 0;
};

// A class that connects to its store whether the folder of the URL exists or not.
class LenientRootFs : public fstest::MemFileSys {
public:
    explicit LenientRootFs(fstest::MemConfig c) : MemFileSys(c) {}
    NER::KrFileSys* NewInstance() override { return new LenientRootFs(Config()); }
    bool Connect(const NER::KrConnectInfo& conn, ICopyProgress* pSink, DWORD& eErr, CStringW& sErr) override {
        NER::KrConnectInfo top = conn;
        const int slash = conn.m_sUrl.FindChar(u'/', Config().prefix.GetLength());
        if (slash >= 0)
            top.m_sUrl = conn.m_sUrl.Left(slash);
        if (!MemFileSys::Connect(top, pSink, eErr, sErr))
            return false;
        m_Conn.m_sUrl = conn.m_sUrl;
        if (slash >= 0)
            m_sRootDir = conn.m_sUrl.Mid(slash);
        return true;
    }
};

template <class Fs>
void RegisterBoth(const std::map<int, bool>& left, const std::map<int, bool>& right) {
    NER::KrFileSysDone();
    NER::KrFsPrototypeMakers makers;
    fstest::MemConfig l;
    l.prefix = u"meml://";
    l.boolProps = left;
    fstest::MemConfig r;
    r.prefix = u"memr://";
    r.boolProps = right;
    makers.make[int(NER::KrFsKind::Local)] = [l] { return new Fs(l); };
    makers.make[int(NER::KrFsKind::Krtp)] = [r] { return new Fs(r); };
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(NER::KrFillFileSysList(makers, nullptr, e, t));
}

TEST_F(SideConnection, RootFolderInformationFails) {
    std::map<int, bool> tolerant = synctest::AllCapabilities();
    tolerant[111] = true;
    RegisterBoth<FailingRootFs>(synctest::AllCapabilities(), tolerant);
    EXPECT_FALSE(Connect(0));
    EXPECT_EQ(m_eErr, 5u);
    EXPECT_EQ(Utf8(m_sErr), "Checking root folder: no access");
    ASSERT_TRUE(Connect(1)) << Utf8(m_sErr);
    EXPECT_TRUE(m_sink.Logged("GetInfo of sync folder returns error: no access\n"));
    // A quiet reconnection does not check the root again; nor does a side that trusts its
    // state file.
    ASSERT_TRUE(Connect(0, true)) << Utf8(m_sErr);
    EXPECT_EQ(static_cast<FailingRootFs*>(m_fs.GetAt(0).Get())->m_nRootInfo, 0);
    m_job.m_options.Side1.m_Eff_Opts.bTrustStateFile = true;
    ASSERT_TRUE(Connect(0)) << Utf8(m_sErr);
    EXPECT_EQ(static_cast<FailingRootFs*>(m_fs.GetAt(0).Get())->m_nRootInfo, 0);
}

TEST_F(SideConnection, MissingRootFolder) {
    RegisterBoth<LenientRootFs>(synctest::AllCapabilities(), synctest::AllCapabilities());
    m_job.m_options.Side2.m_Eff_Conn.m_sUrl = u"memr://right/new/sub";
    EXPECT_FALSE(Connect(1));
    EXPECT_EQ(m_eErr, 6u);
    EXPECT_EQ(Utf8(m_sErr).rfind("Sync folder does not exist: ", 0), 0u);
    EXPECT_FALSE(fstest::MemFileSys::Store(u"right")->Exists(u"/new"));

    m_job.m_options.CreateFolderIfNotFound = true;
    ASSERT_TRUE(Connect(1)) << Utf8(m_sErr);
    EXPECT_TRUE(fstest::MemFileSys::Store(u"right")->Exists(u"/new/sub"));
    EXPECT_EQ(Utf8(Fs(1)->GetRootDir()), "/new/sub");
    const std::string log = m_sink.LogText();
    const size_t will = log.find("not found, so we will try to create it\n");
    const size_t made = log.find("successfully\n");
    EXPECT_NE(will, std::string::npos);
    EXPECT_NE(made, std::string::npos);
    EXPECT_LT(will, made);
}

TEST_F(SideConnection, ReconnectingBothSides) {
    ASSERT_TRUE(m_job.ReconnectSides(m_fs, false, m_eErr, m_sErr));
    EXPECT_TRUE(Fs(0)->IsConnected() && Fs(1)->IsConnected());
    fstest::MemFileSys* before = Fs(1);
    ASSERT_TRUE(m_job.ReconnectSides(m_fs, true, m_eErr, m_sErr));
    EXPECT_NE(Fs(1), before); // a fresh instance for every connection
    EXPECT_EQ(m_job.m_nConnecting.load(), 0);
    // The first failure stops.
    m_job.m_options.Side1.m_Eff_Conn.m_sUrl.Empty();
    EXPECT_FALSE(m_job.ReconnectSides(m_fs, true, m_eErr, m_sErr));
    EXPECT_EQ(Utf8(m_sErr), "L: Folder is not specified");
}

TEST_F(SideConnection, StatusTexts) {
    m_job.UpdateSidesStatus(m_fs);
    ASSERT_EQ(m_sink.m_sideInfo.size(), 2u);
    EXPECT_EQ(m_sink.m_sideInfo[0], "0: \nDisconnected");
    EXPECT_EQ(m_sink.m_nTransferBlock, 0x10000000);
    m_job.m_bSpaceEstimated = true;
    m_job.m_sides[1].m_nSpaceNeeded = 2048;
    m_job.UpdateSideStatus(1, m_fs);
    EXPECT_EQ(m_sink.m_sideInfo.back(), "1: \nDisconnected, Required: 2.00 KB");
}

TEST_F(SideConnection, MirrorKeyUrls) {
    EXPECT_EQ(Utf8(m_job.GetSideMirrorKeyUrl(0)), "meml://left/data");
    m_job.m_options.Side2.m_sAcctUrl = u"sftp://host/dir";
    m_job.m_options.Side2.m_Eff_Conn.m_sUrl = u"sftp://host/dir";
    m_job.m_options.Side2.m_Eff_Conn.m_sUserID = u"anna";
    EXPECT_EQ(Utf8(m_job.GetSideMirrorKeyUrl(1)), "sftp://anna@host/dir");
    m_job.m_options.Side2.m_sAcctUrl.Empty(); // no account: the URL as it is
    EXPECT_EQ(Utf8(m_job.GetSideMirrorKeyUrl(1)), "sftp://host/dir");
}

// The name a state file gives its side's folder: one form of each folder, and no password.
TEST_F(SideConnection, FolderNamesOfTheStateFiles) {
    const struct {
        const char16_t* url;
        const char* name;
    } cases[] = {
        {u"file:///home/anna/Photos/", "file:///home/anna/Photos"},
        {u"/home/anna/Photos", "file:///home/anna/Photos"},
        {u"ftp://anna:secret@host/dir", "ftp://anna@host/dir"},
        {u"ftp://anna:se@cret@host:21/dir", "ftp://anna@host:21/dir"},
        {u"sftp://host/dir@2", "sftp://host/dir@2"},
    };
    for (const auto& c : cases) {
        m_job.m_options.Side1.m_Eff_Conn.m_sUrl = c.url;
        EXPECT_EQ(Utf8(KrSideFolderName(&m_job, 0)), c.name) << Utf8(c.url);
    }
}

TEST_F(SideConnection, MirrorFolderNames) {
    DWORD e = 0;
    CStringW t, folder;
    m_job.m_options.Side1.m_Eff_Conn.m_sUrl = u"file:///home/anna/Photos";
    EXPECT_FALSE(KrGetMirrorFolder(&m_job, 0, u"", folder, e, t));
    EXPECT_EQ(e, 6u);
    EXPECT_EQ(Utf8(t), "korvelan mirror folder root not defined");
    EXPECT_TRUE(KrGetMirrorsRoot().IsEmpty());

    g_SyncLibOptions.m_sProfileFolder = u"/prof";
    EXPECT_EQ(Utf8(KrGetMirrorsRoot()), "/prof/_mirrors_");
    struct Case {
        const char16_t* url;
        const char16_t* root;
        const char* name;
    } cases[] = {
        {u"file:///home/anna/Photos", u"", "file-home-anna-Photos"},
        {u"file:///home/anna/Photos", u"/sub/state", "file-home-anna-Photos-sub-state"},
        {u"ftp://host/a:b", u"", "ftp-host-a-b"},
        {u"krtp://anna@server:8443/share?x*y", u"", "krtp-anna@server-8443-share-x-y"},
    };
    for (const auto& c : cases) {
        m_job.m_options.Side1.m_Eff_Conn.m_sUrl = c.url;
        ASSERT_TRUE(KrGetMirrorFolder(&m_job, 0, c.root, folder, e, t)) << Utf8(t);
        EXPECT_EQ(Utf8(folder), std::string("/prof/_mirrors_/") + c.name) << Utf8(c.url);
    }
    // An account side carries its user.
    m_job.m_options.Side2.m_sAcctUrl = u"sftp://host/dir";
    m_job.m_options.Side2.m_Eff_Conn.m_sUrl = u"sftp://host/dir";
    m_job.m_options.Side2.m_Eff_Conn.m_sUserID = u"anna";
    ASSERT_TRUE(KrGetMirrorFolder(&m_job, 1, u"", folder, e, t));
    EXPECT_EQ(Utf8(folder), "/prof/_mirrors_/sftp-anna@host-dir");

    // A very long URL: its first 200 characters, "-" and the sum of all its code units.
    CStringW longUrl = u"ftp://host/";
    while (longUrl.GetLength() < 250)
        longUrl += u"x";
    m_job.m_options.Side1.m_Eff_Conn.m_sUrl = longUrl;
    ASSERT_TRUE(KrGetMirrorFolder(&m_job, 0, u"", folder, e, t));
    CStringW name = u"ftp-host-";
    while (name.GetLength() < 248)
        name += u"x";
    int sum = 0;
    for (int i = 0; i < name.GetLength(); ++i)
        sum += name[i];
    EXPECT_EQ(Utf8(folder), "/prof/_mirrors_/" + Utf8(name.Left(200)) + "-" + std::to_string(sum));
    EXPECT_EQ(Utf8(folder).size(), std::string("/prof/_mirrors_/").size() + 201 + std::to_string(sum).size());

    // A name of dots alone would name a folder above the mirror.
    m_job.m_options.Side1.m_Eff_Conn.m_sUrl = u"..";
    ASSERT_TRUE(KrGetMirrorFolder(&m_job, 0, u"", folder, e, t));
    EXPECT_EQ(Utf8(folder), "/prof/_mirrors_/_..");
}

TEST_F(SideConnection, RescanOfExcludedFoldersBeforeADeletion) {
    // A folder gone on the right whose deletion goes to the left, with an excluded file inside.
    m_job.ResetSyncTree();
    KrSyncTreeNode* root = m_job.GetTree();
    auto* folder = new KrSyncTreeNode();
    folder->SetName(u"old");
    folder->m_pParent = root;
    root->m_pFirstChild = folder;
    folder->m_data.m_cur[0].MakePresentFolder(100, 0, false);
    folder->m_data.m_cur[1].Reset(true); // deleted on the right
    folder->m_data.m_action = COPY_FILE_RTOL;
    auto* hidden = new KrSyncTreeNode();
    hidden->SetName(u"kept.tmp");
    hidden->m_pParent = folder;
    folder->m_pFirstChild = hidden;
    hidden->m_data.m_marks = KR_MARK_EXCLUDED;
    hidden->m_data.m_cur[0].m_kind = KR_SIDE_PRESENT | KR_SIDE_FILE;
    hidden->m_data.m_cur[1].m_kind = KR_SIDE_PRESENT | KR_SIDE_FILE;
    hidden->m_data.m_cur[1].SetSize(5);
    hidden->m_data.m_gens[0].Add(1000);
    hidden->m_data.m_SideData[0].SetWordBit(KrSideMarks::STATE_ROOT, true);

    static std::vector<std::string> s_rescans;
    s_rescans.clear();
    NER::KrSyncPassHooks hooks = g_KrSyncPassHooks;
    hooks.RescanFolder = [](CSyncJob&, CSyncMainWorker& ctx, int side, KrSyncTreeNode* node,
                            const CJobFilters&) {
        s_rescans.push_back(std::to_string(side) + Utf8(KrSyncNodePath(node)) +
                            (ctx.GetFS(side) ? "+fs" : ""));
    };
    m_job.m_pHooks = &hooks;
    CSyncMainWorker ctx;
    ctx.Attach(&m_job);
    m_job.RescanExcludedForDeletion(root, ctx, CJobFilters());
    // The side that keeps the folder is reconnected first, then the folder is scanned there.
    EXPECT_EQ(s_rescans, (std::vector<std::string>{"0/old+fs"}));
    EXPECT_TRUE(m_sink.Logged("Reconnected folders to scan Excluded folders that have become Deleted\n"));
    // The excluded file is deleted on the right too, with the left's generations.
    EXPECT_TRUE(hidden->m_data.m_cur[1].IsDeletion());
    EXPECT_EQ(hidden->m_data.m_cur[1].GetSize(), 0u);
    EXPECT_TRUE(hidden->m_data.m_gens[1] == hidden->m_data.m_gens[0]);
    EXPECT_TRUE(hidden->m_data.m_SideData[1].RequestsNewGen());
    EXPECT_EQ(hidden->m_data.m_SideData[0].m_word & KrSideMarks::STATE_ROOT, 0u);
    // A listed folder is not scanned again, and an item included for deletion keeps its record.
    s_rescans.clear();
    folder->m_data.m_marks = KR_MARK_LISTED;
    hidden->m_data.m_cur[1].m_kind = KR_SIDE_PRESENT | KR_SIDE_FILE;
    hidden->m_data.m_marks = KR_MARK_EXCLUDED | KR_MARK_INCLUDED_FOR_DELETE;
    m_job.RescanExcludedForDeletion(root, ctx, CJobFilters());
    EXPECT_TRUE(s_rescans.empty());
    EXPECT_TRUE(hidden->m_data.m_cur[1].IsPresentItem());
    m_job.m_pHooks = &g_KrSyncPassHooks;
}

// A side of the real encrypting wrapper over a store: rooted at its own folder (a wrapper's URL
// splitter takes only its own URLs, so the root must come from the target's), and a folder
// written with another password refused before anything is written to it.
class EncryptedSideConnection : public ::testing::Test {
protected:
    void SetUp() override {
        fstest::MemFileSys::ResetStores();
        NER::KrFileSysDone();
        NER::KrFsPrototypeMakers makers;
        fstest::MemConfig right;
        right.prefix = u"memr://";
        right.displayName = "memr";
        right.boolProps = synctest::AllCapabilities();
        makers.make[int(NER::KrFsKind::Krtp)] = [right] { return new LenientRootFs(right); };
        makers.make[int(NER::KrFsKind::Encrypting)] = [] { return new NER::EncryptedFileSys(); };
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NER::KrFillFileSysList(makers, nullptr, eErr, sErr)) << Utf8(sErr);
        fstest::MemFileSys::Store(u"right")->PutFolder(u"/top");
        fstest::MemFileSys::Store(u"right")->PutFolder(u"/top/data");
        m_job.SetProgress(&m_sink);
        m_job.m_options.Side2.m_Eff_Conn.m_sUrl = u"memr://right/top/data";
        m_fs.SetCount(2);
    }
    void TearDown() override {
        m_fs.RemoveAll();
        NER::KrFileSysDone();
        fstest::MemFileSys::ResetStores();
    }
    bool Connect(bool files, bool paths, const char* password) {
        NER::KrFolderOptions& opts = m_job.m_options.Side2.m_Eff_Opts;
        opts.bEncryptFiles = files;
        opts.bEncryptPaths = paths;
        m_eErr = 0;
        m_sErr.Empty();
        EXPECT_TRUE(opts.SetPassword(password, m_eErr, m_sErr)) << Utf8(m_sErr);
        return m_job.ConnectSide(1, false, &m_sink, m_fs, m_eErr, m_sErr);
    }
    // What the target holds, but for the folder's check file of its password unless asked.
    static std::vector<std::u16string> StoredPaths(bool bCheckFile = false) {
        std::vector<std::u16string> paths;
        for (const auto& [path, node] : fstest::MemFileSys::Store(u"right")->nodes)
            if (bCheckFile || !path.ends_with(u"/.korvelan-encryption-check"))
                paths.push_back(path);
        return paths;
    }
    static bool Put(NER::KrFileSys* fs, const CStringW& path, const std::string& body) {
        DWORD eErr = 0;
        CStringW sErr;
        return fs->OpenUpload(path, body.size(), eErr, sErr) &&
               fs->UploadBuf(body.data(), static_cast<DWORD>(body.size()), eErr, sErr) &&
               fs->CloseUpload(true, eErr, sErr);
    }

    secretstest::TestInstallation m_install;
    RecordingSink m_sink;
    CSyncJob m_job;
    CNerArray<KrFileSysPtr> m_fs;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(EncryptedSideConnection, TheWrapperIsRootedAtTheSidesFolder) {
    ASSERT_TRUE(Connect(true, true, "pw")) << Utf8(m_sErr);
    NER::KrFileSys* fs = m_fs.GetAt(1).Get();
    EXPECT_EQ(Utf8(fs->GetFsString(1)), "encr://");
    EXPECT_EQ(Utf8(NER::KrGetUrlRootPath(fs)), "/top/data");
    EXPECT_EQ(Utf8(fs->GetRootDir()), "/top/data");
    EXPECT_EQ(Utf8(fs->GetTargetFileSys()->GetRootDir()), "/top/data");
    // What is written lands below the folder, under a stored name.
    ASSERT_TRUE(Put(fs, u"/abc", "body"));
    int below = 0;
    for (const std::u16string& path : StoredPaths()) {
        if (path.rfind(u"/top/data/", 0) == 0) {
            ++below;
            EXPECT_EQ(path.size(), std::u16string(u"/top/data/").size() + 23) << Utf8(CStringW(path.c_str()));
        }
    }
    EXPECT_EQ(below, 1);
}

// A missing folder of an encrypted side is made with its plain names, as the root's folders stay.
TEST_F(EncryptedSideConnection, AMissingFolderIsMadeWithPlainNames) {
    m_job.m_options.Side2.m_Eff_Conn.m_sUrl = u"memr://right/top/new/deep";
    m_job.m_options.CreateFolderIfNotFound = true;
    ASSERT_TRUE(Connect(true, true, "pw")) << Utf8(m_sErr);
    EXPECT_TRUE(fstest::MemFileSys::Store(u"right")->Exists(u"/top/new/deep"));
    NER::KrFileSys* fs = m_fs.GetAt(1).Get();
    EXPECT_EQ(Utf8(fs->GetRootDir()), "/top/new/deep");
    EXPECT_EQ(Utf8(fs->GetTargetFileSys()->GetRootDir()), "/top/new/deep");
    ASSERT_TRUE(Put(fs, u"/abc", "body"));
    std::vector<std::string> made;
    for (const std::u16string& path : StoredPaths())
        if (path.rfind(u"/top/new", 0) == 0)
            made.push_back(Utf8(CStringW(path.c_str())));
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0], "/top/new");
    EXPECT_EQ(made[1], "/top/new/deep");
    EXPECT_EQ(made[2].size(), std::string("/top/new/deep/").size() + 23) << made[2];
}

TEST_F(EncryptedSideConnection, AFolderOfAnotherPasswordIsRefused) {
    struct Case {
        bool files, paths;
    };
    for (const Case& c : {Case{true, true}, Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(std::to_string(c.files) + std::to_string(c.paths));
        fstest::MemFileSys::ResetStores();
        fstest::MemFileSys::Store(u"right")->PutFolder(u"/top");
        fstest::MemFileSys::Store(u"right")->PutFolder(u"/top/data");
        // An empty folder connects with any password, which its check file keeps from then on.
        ASSERT_TRUE(Connect(c.files, c.paths, "first")) << Utf8(m_sErr);
        // A body whose length leaves one byte of padding: alone it would take another password
        // once in 256 tries.
        ASSERT_TRUE(Put(m_fs.GetAt(1).Get(), u"/f", "written with the first password"));
        ASSERT_TRUE(Connect(c.files, c.paths, "first")) << Utf8(m_sErr);
        m_fs.GetAt(1)->Close();
        const std::vector<std::u16string> before = StoredPaths(true);
        EXPECT_FALSE(Connect(c.files, c.paths, "second"));
        EXPECT_EQ(m_eErr, 6u);
        const std::string why = Utf8(m_sErr);
        EXPECT_EQ(why.rfind("Wrong encryption password, or a folder not written encrypted: cannot read back "
                            "memr://right/top/data/.korvelan-encryption-check: ",
                            0),
                  0u)
            << why;
        EXPECT_EQ(StoredPaths(true), before);
    }
    // Nor can a folder of files never written encrypted be taken for an encrypted one.
    for (bool paths : {true, false}) {
        fstest::MemFileSys::ResetStores();
        fstest::MemFileSys::Store(u"right")->PutFolder(u"/top");
        fstest::MemFileSys::Store(u"right")->PutFolder(u"/top/data");
        fstest::MemFileSys::Store(u"right")->PutFile(u"/top/data/plain.txt", "plain");
        EXPECT_FALSE(Connect(true, paths, "first"));
        EXPECT_EQ(Utf8(m_sErr).rfind("Wrong encryption password, or a folder not written encrypted: ", 0), 0u)
            << Utf8(m_sErr);
    }
}

} // namespace
