// A password written into a URL never leaves a task in the clear: not in a description, an error
// text, an item error record or a line of the program's log, after a copy from such a URL with
// failed items and a task that fails altogether.
#include <gtest/gtest.h>

#include <string>

#include "krfilesys-gui/browser/fs-copy-move.h"
#include "krfilesys-gui/browser/fs-exec-task.h"
#include "krfilesys-gui/tests/browser/backend_sides.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "krfilesys-gui/tests/browser/leak_checks.h"
#include "krfilesys-gui/tests/browser/scripted_fs.h"

namespace browsertest {
namespace {

constexpr const char* kPassword = "hunter2";

TEST(Secrets, NoUrlPasswordLeavesATask) {
    secretstest::TestInstallation install;
    BrowserRegistry registry;
    LogFolder log;
    localtest::Tree tree("kr-browser-secrets");
    tree.Folder("dst");
    ScriptedStoreRef() = std::make_shared<ScriptedStore>();
    auto& store = *ScriptedStoreRef();
    store.Folder(u"", {u"sel"});
    store.Folder(u"/sel", {u"ok.txt", u"a/b", u"sub"});
    store.File(u"/sel/ok.txt", "ok");
    store.nodes[u"/sel/sub"].folder = true; // listed, but it cannot be listed itself

    NER::KrConnOptsList source;
    source.m_Conn.m_sUrl = u"scripted://bob:hunter2@store";
    source.m_lstItems.AddTail(u"/sel");
    source.m_lstItems.AddTail(u"/gone");
    NER::KrFolderCoords dst;
    dst.m_Eff_Conn.m_sUrl = localtest::W("file://" + tree.Path("dst"));
    CCopyMoveTask copy(false, source, dst, CStringW());
    EXPECT_EQ(S(copy.Describe()),
              "Copying 2 items from 'scripted://bob:***@store' to 'file://" + tree.Path("dst") + "'");
    // Run by the queue's record, as the view's queue runs it: its log line is written too.
    CQueuedTask record;
    record.m_pTask = &copy;
    ASSERT_TRUE(record.RunTask()) << S(copy.m_sError);
    record.m_pTask = nullptr;
    EXPECT_EQ(tree.Read("dst/sel/ok.txt"), "ok");
    ASSERT_EQ(copy.m_ItemErrors.GetCount(), 2u);
    for (POSITION pos = copy.m_ItemErrors.GetHeadPosition(); pos != nullptr;) {
        const CTaskItemError& e = copy.m_ItemErrors.GetNext(pos);
        EXPECT_EQ(S(e.path).rfind("scripted://bob:***@store/sel", 0), 0u) << S(e.path);
        EXPECT_EQ(S(e.text).find(kPassword), std::string::npos) << S(e.text);
    }

    // A task that fails on a URL with a password: its text and its log line show it masked.
    NER::KrFolderCoords nowhere;
    nowhere.m_Eff_Conn.m_sUrl = u"nowhere://bob:hunter2@host/x";
    CCopyMoveTask failing(false, source, nowhere, CStringW());
    CQueuedTask failed;
    failed.m_pTask = &failing;
    EXPECT_FALSE(failed.RunTask());
    failed.m_pTask = nullptr;
    EXPECT_EQ(S(failing.m_sError).find(kPassword), std::string::npos) << S(failing.m_sError);
    EXPECT_NE(S(failing.m_sError).find("bob:***@host"), std::string::npos) << S(failing.m_sError);

    const std::string lines = log.Everything();
    EXPECT_NE(lines.find("CCopyMoveTask: 2 items, m_fcol_Src.Url=scripted://bob:***@store"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("Task Copying 2 items from 'scripted://bob:***@store'"), std::string::npos) << lines;
    EXPECT_EQ(lines.find(kPassword), std::string::npos) << lines;
    ScriptedStoreRef() = std::make_shared<ScriptedStore>();
}

TEST(Secrets, ItemErrorRecordsAreMasked) {
    const CTaskItemError e(u"sftp://u:pw1@h/x", u"cannot open sftp://u:pw1@h/x/y", 2);
    EXPECT_EQ(S(e.path), "sftp://u:***@h/x");
    EXPECT_EQ(S(e.text), "cannot open sftp://u:***@h/x/y");
    EXPECT_EQ(e.level, 2);
    EXPECT_GT(e.time, 0);
}

} // namespace
} // namespace browsertest
