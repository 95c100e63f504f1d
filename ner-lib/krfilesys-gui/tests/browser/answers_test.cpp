// Existing destination files and the sink's answers, as a table on both roads (one connection on
// one server, two connections between servers): overwrite, skip, overwrite if newer, an answer
// for all (asked once), and cancel; plus a file against a folder of the same name, and a failed
// copy the user lets go on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "krfilesys-gui/browser/fs-copy-move.h"
#include "krfilesys-gui/tests/browser/backend_sides.h"
#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "krfilesys-gui/tests/browser/scripted_sink.h"

namespace browsertest {
namespace {

constexpr DWORD kOld = 1400000000;
constexpr DWORD kNew = 1500000000;

struct AnswerCase {
    const char* name;
    std::vector<int> answers;
    // After the copy: which destination files hold the source's bytes ("older", "newer", "same").
    std::vector<std::string> overwritten;
    size_t questions;
    bool fails; // cancelled: "Aborted by user", kind 13
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

const AnswerCase kAnswers[] = {
    {"Overwrite", {5, 5, 5}, {"newer", "older", "same"}, 3, false},
    {"Skip", {3, 3, 3}, {}, 3, false},
    // The source is newer than "older" only.
    {"IfNewer", {4, 4, 4}, {"older"}, 3, false},
    {"OverwriteForAll", {5 | kKrAnswerForAll}, {"newer", "older", "same"}, 1, false},
    {"SkipForAll", {3 | kKrAnswerForAll}, {}, 1, false},
    {"IfNewerForAll", {4 | 0x20000}, {"older"}, 1, false},
    {"Cancel", {1}, {}, 1, true},
};

class Answers : public ::testing::TestWithParam<std::tuple<AnswerCase, Backend>> {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(m_src.Prepare(why)) << why;
        if (&Dst() != &m_src) {
            ASSERT_TRUE(Dst().Prepare(why)) << why;
        }
    }
    BackendSide& Dst() { return std::get<1>(GetParam()) == Backend::File ? m_src : m_other; }

    BrowserRegistry m_registry;
    BackendSide m_src{Backend::File};
    BackendSide m_other{Backend::OneFile};
};

TEST_P(Answers, ExistingFiles) {
    const AnswerCase& c = std::get<0>(GetParam());
    std::string why;
    // Files named after how the destination's copy compares with the source (source at kNew/...).
    ASSERT_TRUE(m_src.Arrange({{"/src", TreeItem::Folder},
                               {"/src/older", TreeItem::File, "source older", kNew},
                               {"/src/newer", TreeItem::File, "source newer", kOld},
                               {"/src/same", TreeItem::File, "source same", kNew}},
                              why))
        << why;
    ASSERT_TRUE(Dst().Arrange({{"/dst", TreeItem::Folder},
                               {"/dst/older", TreeItem::File, "dest older", kOld},
                               {"/dst/newer", TreeItem::File, "dest newer", kNew},
                               {"/dst/same", TreeItem::File, "dest same", kNew}},
                              why))
        << why;
    CCopyMoveTask task(false, m_src.Collection("", {"/src/newer", "/src/older", "/src/same"}),
                       Dst().Location(), u"/dst");
    ScriptedSink sink;
    sink.m_overwriteAnswers = c.answers;
    task.SetProgress(&sink);
    DWORD eErr = 0;
    CStringW sErr;
    const bool ok = task.ExecTask(eErr, sErr);
    if (c.fails) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(eErr, 13u);
        EXPECT_EQ(S(sErr), "Aborted by user");
    } else {
        EXPECT_TRUE(ok) << S(sErr);
    }
    EXPECT_EQ(sink.m_overwriteAsked.size(), c.questions);
    std::vector<std::string> lines;
    ASSERT_TRUE(Dst().Dump("/dst", lines, why, false)) << why;
    std::vector<std::string> overwritten;
    for (const char* name : {"newer", "older", "same"}) {
        const std::string source = std::string("source ") + name;
        for (const std::string& line : lines)
            if (line.rfind(std::string("/") + name + " F ", 0) == 0 &&
                line.find(Md5Hex(source)) != std::string::npos)
                overwritten.push_back(name);
    }
    EXPECT_EQ(overwritten, c.overwritten);
}

INSTANTIATE_TEST_SUITE_P(Table, Answers,
                         ::testing::Combine(::testing::ValuesIn(kAnswers),
                                            ::testing::Values(Backend::File, Backend::OneFile)),
                         [](const ::testing::TestParamInfo<std::tuple<AnswerCase, Backend>>& info) {
                             return std::string(std::get<0>(info.param).name) + "To" +
                                    BackendName(std::get<1>(info.param));
                         });

// A file onto a folder of its name and a folder onto a file: asked about, left out, recorded;
// what the left-out folder holds is left out with it, and the other items go on.
TEST(AnswersKinds, FileAgainstFolder) {
    BrowserRegistry registry;
    BackendSide side(Backend::File);
    std::string why;
    ASSERT_TRUE(side.Prepare(why)) << why;
    ASSERT_TRUE(side.Arrange({{"/src", TreeItem::Folder},
                              {"/src/name", TreeItem::File, "a file"},
                              {"/src/dir", TreeItem::Folder},
                              {"/src/dir/inside.txt", TreeItem::File, "inside"},
                              {"/src/plain.txt", TreeItem::File, "plain"},
                              {"/dst", TreeItem::Folder},
                              {"/dst/name", TreeItem::Folder},
                              {"/dst/dir", TreeItem::File, "a file where a folder comes"}},
                             why))
        << why;
    CCopyMoveTask task(false, side.Collection("", {"/src/name", "/src/dir", "/src/plain.txt"}),
                       side.Location(), u"/dst");
    ScriptedSink sink;
    task.SetProgress(&sink);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(task.ExecTask(eErr, sErr)) << S(sErr);
    // The folder left out takes its content with it: no question for what is inside.
    EXPECT_EQ(sink.m_errorsAsked.size(), 2u);
    EXPECT_EQ(sink.m_errorsAsked[0], "Copying file to folder or folder to file.");
    EXPECT_EQ(sink.m_errorsAsked[1], "Copying file to folder or folder to file.");
    EXPECT_TRUE(side.Exists("/dst/plain.txt"));
    std::vector<std::string> lines;
    ASSERT_TRUE(side.Dump("/dst", lines, why, false)) << why;
    EXPECT_EQ(lines, (std::vector<std::string>{"/dir F 27 " + Md5Hex("a file where a folder comes"),
                                               "/name D", "/plain.txt F 5 " + Md5Hex("plain")}));
    EXPECT_EQ(task.m_ItemErrors.GetCount(), 2u);
}

} // namespace
} // namespace browsertest
