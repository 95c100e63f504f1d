// SftpFileSys's small-file path against python3-asyncssh, which logs each request: an upload
// carries its source's time to its file before the rename (the copy routines' record of the
// source, and only that), the rename of an upload looks at its target and that look answers the
// read-back and spares the SETSTATs that would change nothing, and only for that file and until
// the next request. The failures of requests sent together are still the file's own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "krfilesys/tests/sftp/sftp_peer_fixture.h"
#include "ssh/tests/support/sftp_peer_util.h"

namespace {

using sftptest::SftpPeerFs;

constexpr DWORD kSourceTime = 1600000123;

class SftpSmallFiles : public SftpPeerFs {
protected:
    bool StartLogged(std::vector<std::string> faults = {}) {
        faults.push_back("--log-requests");
        return Start(faults);
    }
    // What the copy routines do: the source's record handed over, then the upload.
    bool UploadLikeACopy(const CStringW& path, const std::string& bytes, LONGLONG recordSize,
                         DWORD recordTime = kSourceTime) {
        m_fs->BeginOperation();
        m_fs->m_TransferInfo.Clear();
        m_fs->m_TransferInfo.m_nSize = recordSize;
        m_fs->m_TransferInfo.m_nModTime = recordTime;
        return Upload(path, bytes);
    }
    // The requests the peer logged since the last call, as "request path..." lines.
    std::vector<std::string> Requests() {
        std::vector<std::string> all;
        for (const std::string& line : PeerLines("REQ "))
            all.push_back(line.substr(4));
        std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(m_seen, all.size())),
                                       all.end());
        m_seen = all.size();
        return fresh;
    }
    static size_t Count(const std::vector<std::string>& requests, const std::string& prefix) {
        size_t n = 0;
        for (const std::string& r : requests)
            n += r.rfind(prefix, 0) == 0;
        return n;
    }
    time_t MTime(const std::string& rel) const {
        struct stat st {};
        ::stat(Side(rel).c_str(), &st);
        return st.st_mtime;
    }
    mode_t Mode(const std::string& rel) const {
        struct stat st {};
        ::stat(Side(rel).c_str(), &st);
        return st.st_mode & 07777;
    }

    size_t m_seen = 0;
};

TEST_F(SftpSmallFiles, AnUploadTakesTheSourcesTimeOnlyFromTheCopyRoutinesRecordOfIt) {
    ASSERT_TRUE(StartLogged()) << Err();
    const std::string bytes = sshtest::PatternBytes(4096);
    struct Case {
        const char* name;
        LONGLONG recordSize; // the record the copy routines hand over (-1: none after BeginOperation)
        bool timed;
    };
    const Case cases[] = {
        {"the source's record", 4096, true},
        {"a record of another length", 4097, false},
        {"no record since the routine began", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CStringW temp = u"/t.tmp";
        if (c.recordSize >= 0) {
            ASSERT_TRUE(UploadLikeACopy(temp, bytes, c.recordSize)) << Err();
        } else {
            // A record left from an earlier transfer is forgotten when the next routine begins.
            m_fs->m_TransferInfo.m_nSize = 4096;
            m_fs->m_TransferInfo.m_nModTime = kSourceTime;
            m_fs->BeginOperation();
            ASSERT_TRUE(Upload(temp, bytes)) << Err();
        }
        EXPECT_TRUE(ReadText(Side("/t.tmp")) == bytes);
        const std::vector<std::string> sent = Requests();
        // The time travels with the close, before any rename.
        EXPECT_EQ(Count(sent, "fsetstat"), c.timed ? 1u : 0u) << ::testing::PrintToString(sent);
        EXPECT_EQ(Count(sent, "setstat"), 0u);
        if (c.timed) {
            EXPECT_EQ(MTime("/t.tmp"), static_cast<time_t>(kSourceTime));
        } else {
            EXPECT_NE(MTime("/t.tmp"), static_cast<time_t>(kSourceTime));
        }
        ASSERT_TRUE(m_fs->DeleteFile(temp, m_eErr, m_sErr)) << Err();
        Requests();
    }
}

// The engine's sequence after a copy: rename, time, mode, read-back.
TEST_F(SftpSmallFiles, TheRenamesLookAnswersTheReadBackAndSparesSetStatsThatChangeNothing) {
    ASSERT_TRUE(StartLogged()) << Err();
    const std::string bytes = sshtest::PatternBytes(5000);
    ASSERT_TRUE(UploadLikeACopy(u"/x.tmp", bytes, 5000)) << Err();
    const mode_t given = Mode("/x.tmp");
    Requests();
    ASSERT_TRUE(m_fs->MoveFile(u"/x.tmp", u"/x.dat", m_eErr, m_sErr)) << Err();
    EXPECT_EQ(Requests(), (std::vector<std::string>{"rename /side/x.tmp /side/x.dat", "lstat /side/x.dat"}));
    ASSERT_TRUE(m_fs->SetFileModTime(u"/x.dat", kSourceTime, 0, m_eErr, m_sErr)) << Err();
    ASSERT_TRUE(m_fs->SetAttributes(u"/x.dat", NER::kNerAttrUnixMode | given, m_eErr, m_sErr)) << Err();
    NerFileInfo info;
    ASSERT_TRUE(m_fs->GetInfo(u"/x.dat", info, m_eErr, m_sErr)) << Err();
    EXPECT_TRUE(Requests().empty()) << "the time and the mode were there, the look answered";
    EXPECT_TRUE(info.m_bFile);
    EXPECT_EQ(info.m_nSize, 5000);
    EXPECT_EQ(info.m_nModTime, kSourceTime);
    EXPECT_EQ(info.m_nAttrs, NER::kNerAttrUnixMode | given);
    // The look answers once; the next read-back asks.
    ASSERT_TRUE(m_fs->GetInfo(u"/x.dat", info, m_eErr, m_sErr)) << Err();
    EXPECT_EQ(Requests(), (std::vector<std::string>{"lstat /side/x.dat"}));

    // A mode or a time the file does not have yet is set, and the read-back then asks.
    ASSERT_TRUE(UploadLikeACopy(u"/y.tmp", bytes, 5000)) << Err();
    ASSERT_TRUE(m_fs->MoveFile(u"/y.tmp", u"/y.dat", m_eErr, m_sErr)) << Err();
    Requests();
    ASSERT_TRUE(m_fs->SetAttributes(u"/y.dat", NER::kNerAttrUnixMode | 0600, m_eErr, m_sErr)) << Err();
    ASSERT_TRUE(m_fs->SetFileModTime(u"/y.dat", kSourceTime + 7, 0, m_eErr, m_sErr)) << Err();
    ASSERT_TRUE(m_fs->GetInfo(u"/y.dat", info, m_eErr, m_sErr)) << Err();
    EXPECT_EQ(Requests(),
              (std::vector<std::string>{"setstat /side/y.dat", "setstat /side/y.dat", "lstat /side/y.dat"}));
    EXPECT_EQ(Mode("/y.dat"), 0600u);
    EXPECT_EQ(MTime("/y.dat"), static_cast<time_t>(kSourceTime + 7));
    EXPECT_EQ(info.m_nModTime, kSourceTime + 7);
}

TEST_F(SftpSmallFiles, TheLookServesOnlyItsOwnFileAndOnlyUntilTheNextRequest) {
    ASSERT_TRUE(StartLogged()) << Err();
    const std::string bytes = sshtest::PatternBytes(300);
    NerFileInfo info;
    // Another path asks for itself.
    ASSERT_TRUE(UploadLikeACopy(u"/a.tmp", bytes, 300)) << Err();
    ASSERT_TRUE(m_fs->MoveFile(u"/a.tmp", u"/a.dat", m_eErr, m_sErr)) << Err();
    WriteText(Side("/other"), "o");
    Requests();
    ASSERT_TRUE(m_fs->GetInfo(u"/other", info, m_eErr, m_sErr)) << Err();
    EXPECT_EQ(info.m_nSize, 1);
    // Any request in between: what the look saw may be gone.
    ASSERT_TRUE(m_fs->GetInfo(u"/a.dat", info, m_eErr, m_sErr)) << Err();
    EXPECT_EQ(Requests(), (std::vector<std::string>{"lstat /side/other", "lstat /side/a.dat"}));
    ASSERT_TRUE(UploadLikeACopy(u"/b.tmp", bytes, 300)) << Err();
    ASSERT_TRUE(m_fs->MoveFile(u"/b.tmp", u"/b.dat", m_eErr, m_sErr)) << Err();
    ASSERT_TRUE(m_fs->DeleteFile(u"/b.dat", m_eErr, m_sErr)) << Err();
    EXPECT_FALSE(m_fs->GetInfo(u"/b.dat", info, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 17u);
    // A rename that is not of the upload just closed takes no look along.
    WriteText(Side("/c.tmp"), "c");
    Requests();
    ASSERT_TRUE(m_fs->MoveFile(u"/c.tmp", u"/c.dat", m_eErr, m_sErr)) << Err();
    EXPECT_EQ(Requests(), (std::vector<std::string>{"rename /side/c.tmp /side/c.dat"}));
    // A failed rename leaves nothing to answer from, and its look's reply does not meet the
    // request after it.
    ASSERT_TRUE(UploadLikeACopy(u"/d.tmp", bytes, 300)) << Err();
    ASSERT_EQ(::unlink(Side("/d.tmp").c_str()), 0);
    EXPECT_FALSE(m_fs->MoveFile(u"/d.tmp", u"/d.dat", m_eErr, m_sErr));
    EXPECT_EQ(Err(), "cannot rename file: no such file or directory");
    EXPECT_FALSE(m_fs->GetInfo(u"/d.dat", info, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 17u);
    ASSERT_TRUE(m_fs->GetInfo(u"/c.dat", info, m_eErr, m_sErr)) << Err();
    EXPECT_EQ(info.m_nSize, 1);
}

TEST_F(SftpSmallFiles, TheFailuresOfRequestsSentTogetherAreTheFilesOwn) {
    const std::string bytes = sshtest::PatternBytes(4096);
    // A refused WRITE fails the upload at its close, with the server's status.
    ASSERT_TRUE(StartLogged({"--refuse-write"})) << Err();
    EXPECT_FALSE(UploadLikeACopy(u"/w.tmp", bytes, 4096));
    EXPECT_EQ(m_eErr, 9u);
    EXPECT_EQ(Err(), "error while uploading file: failure");
    EXPECT_EQ(PeerLines("REFUSE-WRITE").size(), 1u);
    // The connection goes on: the next request gets its own answer.
    NerFileInfo info;
    ASSERT_TRUE(m_fs->GetInfo(u"/", info, m_eErr, m_sErr)) << Err();
    EXPECT_FALSE(m_fs->GetInfo(u"/none", info, m_eErr, m_sErr));
    EXPECT_EQ(Err(), "cannot lstat item: no such file or directory");

    // A server that takes no FSETSTAT has the time set by the SETSTAT after the rename, which
    // stays switched on.
    ASSERT_TRUE(StartLogged({"--refuse-fsetstat"})) << Err();
    m_seen = 0;
    ASSERT_TRUE(UploadLikeACopy(u"/f.tmp", bytes, 4096)) << Err();
    ASSERT_TRUE(m_fs->MoveFile(u"/f.tmp", u"/f.dat", m_eErr, m_sErr)) << Err();
    ASSERT_TRUE(m_fs->SetFileModTime(u"/f.dat", kSourceTime, 0, m_eErr, m_sErr)) << Err();
    EXPECT_EQ(MTime("/f.dat"), static_cast<time_t>(kSourceTime));
    EXPECT_EQ(Count(Requests(), "setstat /side/f.dat"), 1u);
    EXPECT_TRUE(m_fs->GetFSpropBool(35));
    EXPECT_FALSE(m_sink.HasMessage("2:SetStat not supported, stop using it: /side/f.dat: setstat refused"));

    // A failing CLOSE after the time: the upload fails, the time's answer does not hide it.
    ASSERT_TRUE(StartLogged({"--fail-close"})) << Err();
    EXPECT_FALSE(UploadLikeACopy(u"/c.tmp", "data", 4));
    EXPECT_EQ(Err(), "error while uploading file: failure");
    ASSERT_TRUE(m_fs->GetInfo(u"/", info, m_eErr, m_sErr)) << Err();
}

} // namespace

namespace {

TEST_F(SftpSmallFiles, RenamesSentAheadTravelTogetherAndAnswerTheirMoveFile) {
    ASSERT_TRUE(StartLogged()) << Err();
    const std::string bytes = sshtest::PatternBytes(700);
    std::vector<KrMoveAhead> moves;
    for (const char* name : {"a", "b", "c"}) {
        const CStringW temp = CStringW(u"/") + NER::NerUtf8ToWide(name) + u".tmp";
        ASSERT_TRUE(UploadLikeACopy(temp, bytes, 700)) << Err();
        moves.push_back(KrMoveAhead{temp, CStringW(u"/") + NER::NerUtf8ToWide(name) + u".dat"});
    }
    // One whose source is not there, and that no upload here left.
    moves.push_back(KrMoveAhead{u"/gone.tmp", u"/gone.dat"});
    Requests();
    m_fs->SendMovesAhead(moves);
    EXPECT_EQ(Requests(), (std::vector<std::string>{"rename /side/a.tmp /side/a.dat", "lstat /side/a.dat",
                                                    "rename /side/b.tmp /side/b.dat", "lstat /side/b.dat",
                                                    "rename /side/c.tmp /side/c.dat", "lstat /side/c.dat",
                                                    "rename /side/gone.tmp /side/gone.dat"}));
    // Each rename is answered from what came back, and so are the time and the read-back.
    for (const KrMoveAhead& m : {moves[0], moves[1], moves[2]}) {
        ASSERT_TRUE(m_fs->MoveFile(m.m_sFrom, m.m_sTo, m_eErr, m_sErr)) << Err();
        ASSERT_TRUE(m_fs->SetFileModTime(m.m_sTo, kSourceTime, 0, m_eErr, m_sErr)) << Err();
        NerFileInfo info;
        ASSERT_TRUE(m_fs->GetInfo(m.m_sTo, info, m_eErr, m_sErr)) << Err();
        EXPECT_EQ(info.m_nSize, 700);
        EXPECT_EQ(info.m_nModTime, kSourceTime);
    }
    EXPECT_TRUE(Requests().empty());
    EXPECT_TRUE(ReadText(Side("/b.dat")) == bytes);
    // A failure ahead is the MoveFile's own, as if it had sent the rename then.
    EXPECT_FALSE(m_fs->MoveFile(u"/gone.tmp", u"/gone.dat", m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 17u);
    EXPECT_EQ(Err(), "cannot rename file: no such file or directory");
    EXPECT_TRUE(Requests().empty());
    // A rename that was not sent ahead, or to another target, or after the list was forgotten,
    // goes itself.
    WriteText(Side("/d.tmp"), "d");
    WriteText(Side("/e.tmp"), "e");
    m_fs->SendMovesAhead({KrMoveAhead{u"/d.tmp", u"/d.dat"}});
    Requests();
    ASSERT_TRUE(m_fs->MoveFile(u"/e.tmp", u"/e.dat", m_eErr, m_sErr)) << Err();
    EXPECT_EQ(Requests(), (std::vector<std::string>{"rename /side/e.tmp /side/e.dat"}));
    m_fs->SendMovesAhead({});
    EXPECT_FALSE(m_fs->MoveFile(u"/d.tmp", u"/d.dat", m_eErr, m_sErr)) << "renamed ahead already";
    EXPECT_EQ(Count(Requests(), "rename /side/d.tmp /side/d.dat"), 1u);
    EXPECT_EQ(ReadText(Side("/d.dat")), "d");
}

} // namespace
