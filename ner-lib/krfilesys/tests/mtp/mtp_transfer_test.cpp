// mtp:// uploads and downloads on the simulated device: block sizes, commit and cancel, a full
// device, the replacement of an existing file that keeps it until its successor is complete,
// and a device that delivers more than a file holds.
#include <gtest/gtest.h>

#include "krfilesys/mtp/MtpFileSys.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "krfilesys/tests/support/mtp_sim.h"

namespace {

using namespace NER;
std::string U8(const CStringW& s) {
    return localtest::S(s);
}

// The folder starts with one file of 11 bytes. The block size is set before connecting and is no
// multiple of 32768, so the tests see it rounded.
class MtpTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        m_sim.Folder("phone/Card/d");
        m_sim.File("phone/Card/d/old.txt", "old content");
        m_sim.Options("block=100000");
        ASSERT_TRUE(m_sim.Connect(m_fs, "/Card", m_eErr, m_sErr, &m_sink)) << U8(m_sErr);
    }
    // Runs open, write and close, and stops at the first failure. After a failed write CloseUpload
    // is therefore not called, and the file system has to release the stream by itself.
    bool Upload(const CStringW& path, const std::string& data, bool commit = true) {
        return m_fs.OpenUpload(path, data.size(), m_eErr, m_sErr) &&
               m_fs.UploadBuf(data.data(), static_cast<DWORD>(data.size()), m_eErr, m_sErr) &&
               m_fs.CloseUpload(commit, m_eErr, m_sErr);
    }
    // A failure comes back as its message in angle brackets, so one comparison checks either the
    // content or the error, and a mismatch shows the reason.
    std::string Download(const CStringW& path) {
        std::string out;
        if (!m_fs.OpenDownload(path, 0, m_eErr, m_sErr))
            return "<" + U8(m_sErr) + ">";
        char buf[8192];
        for (;;) {
            DWORD got = 0;
            if (!m_fs.DownloadBuf(buf, sizeof buf, got, m_eErr, m_sErr))
                return "<" + U8(m_sErr) + ">";
            // Success with zero bytes marks the end of the file.
            if (got == 0)
                break;
            out.append(buf, got);
        }
        m_fs.CloseDownload(true, m_eErr, m_sErr);
        return out;
    }
    std::vector<std::string> Names() {
        CNerList<NerFileInfo> items;
        EXPECT_TRUE(m_fs.ListDir(u"/d", items, m_eErr, m_sErr)) << U8(m_sErr);
        std::vector<std::string> names;
        for (POSITION pos = items.GetHeadPosition(); pos;)
            names.push_back(U8(items.GetNext(pos).m_sName));
        return names;
    }
    mtptest::SimDevices m_sim;
    fstest::RecordingSink m_sink;
    MtpFileSys m_fs;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(MtpTransfer, UploadAndDownloadInTheDevicesBlockSize) {
    ASSERT_TRUE(m_fs.OpenUpload(u"/d/new.bin", 5, m_eErr, m_sErr)) << U8(m_sErr);
    // The device's 100000 rounded down to three units of 32768.
    EXPECT_EQ(m_fs.GetFSpropInt(kKrPropTransferSize), 98304);
    // The sink's flag is on only while the upload is open; it is checked again after the close.
    EXPECT_TRUE(m_sink.m_bReportSocketBytes);
    ASSERT_TRUE(m_fs.UploadBuf("abcde", 5, m_eErr, m_sErr)) << U8(m_sErr);
    // All the bytes are written, yet the object appears only with the commit. This is what lets a
    // cancelled upload leave nothing behind.
    EXPECT_FALSE(m_sim.Exists("phone/Card/d/new.bin"));
    ASSERT_TRUE(m_fs.CloseUpload(true, m_eErr, m_sErr)) << U8(m_sErr);
    EXPECT_FALSE(m_sink.m_bReportSocketBytes);
    EXPECT_EQ(m_sink.m_progress, std::vector<LONGLONG>{5});
    EXPECT_EQ(m_sim.Read("phone/Card/d/new.bin"), "abcde");
    EXPECT_EQ(Download(u"/d/new.bin"), "abcde");
    // Dropped: no object.
    EXPECT_TRUE(Upload(u"/d/dropped.bin", "xyz", false)) << U8(m_sErr);
    EXPECT_FALSE(m_sim.Exists("phone/Card/d/dropped.bin"));
}

TEST_F(MtpTransfer, RefusalsAndTheirKinds) {
    m_sim.Folder("phone/Card/d/sub");
    struct Case {
        std::function<bool()> op;
        DWORD kind;
        const char* text;
    };
    DWORD got = 0;
    char buf[16];
    // The two Buf entries expect that no stream is open, so they also check that the refused opens
    // before them left none. The size ~0ull has every bit set and reads as -1 once it is signed,
    // hence the text about a negative size.
    const Case cases[] = {
        {[&] { return m_fs.OpenUpload(u"/d/sub", 1, m_eErr, m_sErr); }, 9,
         "Attempting to overwrite folder with file"},
        {[&] { return m_fs.OpenUpload(u"/none/f", 1, m_eErr, m_sErr); }, 17, "Parent folder: Not found"},
        {[&] { return m_fs.OpenUpload(u"/d/old.txt/f", 1, m_eErr, m_sErr); }, 9,
         "Parent object is not folder"},
        {[&] { return m_fs.OpenUpload(u"/d/n", ~0ull, m_eErr, m_sErr); }, 6, "Negative file size on upload"},
        {[&] { return m_fs.UploadBuf("a", 1, m_eErr, m_sErr); }, 6,
         "Object data stream is not open on UploadBuf"},
        {[&] { return m_fs.DownloadBuf(buf, 16, got, m_eErr, m_sErr); }, 6,
         "Object resources/data stream is not open on DownloadBuf"},
        {[&] { return m_fs.OpenDownload(u"/d/sub", 0, m_eErr, m_sErr); }, 6, "Not a file"},
        {[&] { return m_fs.OpenDownload(u"/d/none", 0, m_eErr, m_sErr); }, 17, "Not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(c.op());
        EXPECT_EQ(m_eErr, c.kind);
        EXPECT_EQ(U8(m_sErr), c.text);
    }
}

TEST_F(MtpTransfer, AFullDeviceAtTheWriteOrTheCommit) {
    // Space may run out at the write, at the commit or by count: 64 bytes cannot fit a capacity of
    // 20. The caller sees the same kind and text each time.
    for (const char* options : {"full", "commitfull", "capacity=20"}) {
        SCOPED_TRACE(options);
        m_sim.Options(options);
        EXPECT_FALSE(Upload(u"/d/big.bin", std::string(64, 'b')));
        EXPECT_EQ(m_eErr, 10u);
        EXPECT_EQ(U8(m_sErr), "No space left on device");
        m_sim.Options("");
        // Neither a partial file nor a temporary one may remain.
        EXPECT_EQ(Names(), std::vector<std::string>{"old.txt"});
        // The failure released the stream.
        EXPECT_FALSE(m_fs.UploadBuf("a", 1, m_eErr, m_sErr));
    }
}

TEST_F(MtpTransfer, ReplacingAFileKeepsItUntilItsSuccessorIsComplete) {
    struct Case {
        const char* name;
        std::function<void()> fault; // between the write and the close
        bool commit;
    };
    // Each fault strikes after the new bytes are written but before the close, when a replacement
    // that had already removed old.txt would lose it.
    const Case cases[] = {
        {"dropped", [] {}, false},
        {"unplugged", [&] { m_sim.Options("gone"); }, true},
        {"full at commit", [&] { m_sim.Options("commitfull"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_fs.OpenUpload(u"/d/old.txt", 3, m_eErr, m_sErr)) << U8(m_sErr);
        ASSERT_TRUE(m_fs.UploadBuf("new", 3, m_eErr, m_sErr)) << U8(m_sErr);
        c.fault();
        // The result is not checked, because dropping succeeds while the faulty commits fail; what
        // counts is the state of the folder afterwards.
        m_fs.CloseUpload(c.commit, m_eErr, m_sErr);
        // Cleared before the checks, so that the device can be listed again.
        m_sim.Options("");
        EXPECT_EQ(m_sim.Read("phone/Card/d/old.txt"), "old content");
        EXPECT_EQ(Names(), std::vector<std::string>{"old.txt"});
    }
    // A stop asked by the sink during the write leaves the old file as well.
    m_sink.m_stopAfterProgress = 0;
    ASSERT_TRUE(m_fs.OpenUpload(u"/d/old.txt", 3, m_eErr, m_sErr));
    // The stop surfaces as a failure of the write itself, with kind 13. Closing without a commit
    // must still succeed after it.
    EXPECT_FALSE(m_fs.UploadBuf("new", 3, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 13u);
    ASSERT_TRUE(m_fs.CloseUpload(false, m_eErr, m_sErr));
    EXPECT_EQ(m_sim.Read("phone/Card/d/old.txt"), "old content");
    // Turns the stop off again; otherwise the upload below would end the same way.
    m_sink.m_stopAfterProgress = -1;

    ASSERT_TRUE(Upload(u"/d/old.txt", "new")) << U8(m_sErr);
    EXPECT_EQ(m_sim.Read("phone/Card/d/old.txt"), "new");
    EXPECT_EQ(Names(), std::vector<std::string>{"old.txt"});
}

TEST_F(MtpTransfer, ADeviceThatRefusesRenamesReplacesInTheOldOrder) {
    m_sim.Options("norename");
    // The new content is complete under a temporary name when the device refuses to give it the
    // final one, so the upload reports failure.
    EXPECT_FALSE(Upload(u"/d/old.txt", "new"));
    EXPECT_EQ(m_eErr, 9u);
    EXPECT_NE(U8(m_sErr).find("the device refuses renames, so the new content is kept as old.txt."),
              std::string::npos)
        << U8(m_sErr);
    // Nothing is lost: the new content is on the device under the temporary name.
    const auto names = Names();
    ASSERT_EQ(names.size(), 1u);
    // The one object left carries the temporary marker: old.txt had already made way when the
    // rename was refused.
    EXPECT_NE(names[0].find("._krtmp"), std::string::npos);
    ASSERT_TRUE(m_fs.DeleteFile(localtest::W("/d/" + names[0]), m_eErr, m_sErr));
    // From then on the old file goes first, and the note says so.
    m_sim.File("phone/Card/d/old.txt", "old content");
    // norename is still set, but the connection has learned of the refusal. It now deletes old.txt
    // first and writes under the final name, so no rename is needed and the upload succeeds.
    ASSERT_TRUE(Upload(u"/d/old.txt", "newer")) << U8(m_sErr);
    EXPECT_EQ(m_sim.Read("phone/Card/d/old.txt"), "newer");
    EXPECT_TRUE(m_sink.HasMessage("2:The device refuses renames: old.txt is deleted before"));
}

TEST_F(MtpTransfer, ADownloadLongerThanTheFileFails) {
    m_sim.Options("overread");
    // Surplus bytes fail the download instead of being cut off silently or handed on as content.
    EXPECT_EQ(Download(u"/d/old.txt"),
              "<File download (Read): the device sent more bytes than the file holds>");
    EXPECT_EQ(m_eErr, 9u);
    m_sim.Options("");
    // The same connection works again at once, so the failure left no stream behind.
    EXPECT_EQ(Download(u"/d/old.txt"), "old content");
}

TEST_F(MtpTransfer, AnUnpluggedDeviceDuringADownload) {
    // Opened while the device is still present, so that the loss strikes in the middle of the
    // transfer. 11 is the length of "old content".
    ASSERT_TRUE(m_fs.OpenDownload(u"/d/old.txt", 11, m_eErr, m_sErr));
    m_sim.Options("gone");
    char buf[64];
    DWORD got = 0;
    EXPECT_FALSE(m_fs.DownloadBuf(buf, sizeof buf, got, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 9u);
    EXPECT_EQ(U8(m_sErr), "Device disconnected. Check your USB cable.");
    m_sim.Options("");
    // The device is back, but the failed read closed the stream: a download does not resume and
    // has to be opened anew.
    EXPECT_FALSE(m_fs.DownloadBuf(buf, sizeof buf, got, m_eErr, m_sErr));
    EXPECT_EQ(U8(m_sErr), "Object resources/data stream is not open on DownloadBuf");
}

} // namespace
