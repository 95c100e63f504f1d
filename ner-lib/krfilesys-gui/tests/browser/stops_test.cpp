// Stops and progress of the file-operation tasks: the soft stop of Cancel, a stop while a
// selection is expanded (the list is emptied, the task fails with 13), a stop while files are
// copied (the task ends with 13 and asks nothing), the recounts after each listed folder, and the
// verbs of the step kinds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys-gui/browser/fs-copy-move.h"
#include "krfilesys-gui/browser/fs-exec-task.h"
#include "krfilesys-gui/tests/browser/backend_sides.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "krfilesys-gui/tests/browser/scripted_sink.h"
#include "portable/base/ner-base.h"

namespace browsertest {
namespace {

class Stops : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(m_side.Prepare(why)) << why;
        ASSERT_TRUE(m_side.Arrange({{"/t", TreeItem::Folder},
                                    {"/t/a", TreeItem::Folder},
                                    {"/t/a/1.txt", TreeItem::File, "one"},
                                    {"/t/a/2.txt", TreeItem::File, "two"},
                                    {"/t/b", TreeItem::Folder},
                                    {"/t/b/3.txt", TreeItem::File, "three"},
                                    {"/out", TreeItem::Folder}},
                                   why))
            << why;
    }
    CNerList<CStringW> Items() {
        CNerList<CStringW> items;
        items.AddTail(u"/t/a");
        items.AddTail(u"/t/b");
        return items;
    }

    BrowserRegistry m_registry;
    BackendSide m_side{Backend::File};
};

TEST_F(Stops, CancelIsASoftStop) {
    CDeleteTask task(m_side.Location(), Items());
    ScriptedSink sink;
    task.SetProgress(&sink);
    task.Cancel();
    EXPECT_EQ(std::string(sink.GetStopBy().GetString()), "Browsing Stop");
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(task.ExecTask(eErr, sErr));
    EXPECT_EQ(eErr, 13u);
    EXPECT_EQ(S(sErr), "stopped by Browsing Stop");
    EXPECT_TRUE(m_side.Exists("/t/a/1.txt"));
}

TEST_F(Stops, StopWhileExpanding) {
    CDeleteTask task(m_side.Location(), Items());
    ScriptedSink sink;
    sink.m_stopAtKind = kKrFsOpListing;
    task.SetProgress(&sink);
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(task.ExecTask(eErr, sErr));
    EXPECT_EQ(eErr, 13u);
    EXPECT_TRUE(sink.Steps(kKrFsOpDeleting).empty()) << "nothing deleted";
    EXPECT_TRUE(m_side.Exists("/t/a/1.txt"));
}

TEST_F(Stops, StopWhileCopyingAsksNothing) {
    CCopyMoveTask task(true, m_side.Collection("", {"/t/a", "/t/b"}), m_side.Location(), u"/out");
    ScriptedSink sink;
    sink.m_stopAtKind = kKrFsOpCopying;
    sink.m_stopAtCount = 1; // the first file
    task.SetProgress(&sink);
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(task.ExecTask(eErr, sErr));
    EXPECT_EQ(eErr, 13u);
    EXPECT_TRUE(sink.m_errorsAsked.empty());
    EXPECT_TRUE(sink.m_overwriteAsked.empty());
    EXPECT_TRUE(m_side.Exists("/t/b/3.txt")) << "the move stopped before the second folder";
}

// After each folder is listed the sink is told the list so far, so that it can count again;
// every item counts at least a block (folders too).
TEST_F(Stops, ListingsRecountTheOperation) {
    CDeleteTask task(m_side.Location(), Items());
    ScriptedSink sink;
    task.SetProgress(&sink);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(task.ExecTask(eErr, sErr)) << S(sErr);
    std::vector<std::string> operations;
    for (const std::string& e : sink.Events())
        if (e.rfind("operation", 0) == 0)
            operations.push_back(e);
    EXPECT_EQ(operations, (std::vector<std::string>{
                              "operation 6 items=1 bytes=8192 to=", "operation 6 items=4 bytes=32768 to=",
                              "operation 5 items=5 bytes=40960 to="}));
    EXPECT_GT(sink.m_tStart, 0);
    EXPECT_GE(sink.m_tEnd, sink.m_tStart);
}

TEST(TaskDescriptions, Texts) {
    NER::KrFolderCoords location;
    location.m_Eff_Conn.m_sUrl = u"sftp://ann:pw@host/home/ann";
    CNerList<CStringW> items;
    items.AddTail(u"/a");
    items.AddTail(u"/b");
    NER::KrConnOptsList source;
    source.m_Conn = location.m_Eff_Conn;
    source.m_lstItems = items;
    NER::KrFolderCoords dst;
    dst.m_Eff_Conn.m_sUrl = u"file:///srv/backup/";
    EXPECT_EQ(S(CGetTempFileTask(location, u"/a/report.txt").Describe()), "Open /a/report.txt");
    EXPECT_EQ(S(CDeleteTask(location, items).Describe()),
              "Deleting 2 items from sftp://ann:***@host/home/ann");
    EXPECT_EQ(S(CCopyMoveTask(false, source, dst, u"/in").Describe()),
              "Copying 2 items from 'sftp://ann:***@host/home/ann' to 'file:///srv/backup/in'");
    EXPECT_EQ(S(CCopyMoveTask(true, source, dst, CStringW()).Describe()),
              "Moving 2 items from 'sftp://ann:***@host/home/ann' to 'file:///srv/backup/'");
}

TEST(TaskDescriptions, NothingSelected) {
    NER::KrFolderCoords location;
    location.m_Eff_Conn.m_sUrl = u"file:///x";
    DWORD eErr = 0;
    CStringW sErr;
    CDeleteTask del(location, CNerList<CStringW>());
    EXPECT_FALSE(del.ExecTask(eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(S(sErr), "No Files Specified");
    NER::KrConnOptsList source;
    source.m_Conn = location.m_Eff_Conn;
    CCopyMoveTask copy(false, source, location, u"/y");
    eErr = 0;
    EXPECT_FALSE(copy.ExecTask(eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(S(sErr), "No Files Specified");
}

std::vector<std::string> g_asserts;
int RecordAssert(const char*, int, int, const char16_t* expr, int) {
    g_asserts.push_back(expr ? S(expr) : std::string());
    return 1;
}

TEST(StepKinds, Verbs) {
    const char* verbs[] = {"Called from FS", "Connecting", "Creating", "Copying",
                           "Moving",         "Deleting",   "Listing",  "Getting Info"};
    for (int kind = 0; kind < 8; ++kind)
        EXPECT_EQ(S(KrFsOpName(kind)), verbs[kind]);
    g_asserts.clear();
    NER::NerSetAssertHook(&RecordAssert);
    EXPECT_EQ(S(KrFsOpName(8)), "Doing");
    NER::NerSetAssertHook(nullptr);
    EXPECT_EQ(g_asserts, std::vector<std::string>{"false"});
}

TEST(StepKinds, ProgressBytes) {
    const std::pair<LONGLONG, ULONGLONG> rows[] = {
        {-1, 0}, {0, 8192}, {8191, 8192}, {8192, 8192}, {100000, 100000}};
    for (const auto& [size, bytes] : rows)
        EXPECT_EQ(KrProgressBytesOfSize(size), bytes) << size;
}

} // namespace
} // namespace browsertest
