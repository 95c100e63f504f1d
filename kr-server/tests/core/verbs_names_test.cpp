// The namespace verbs in the test process: moves onto a target, deletes, new folders, the file
// tests, and which links a home session may make.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "kr-server/tests/support/verb_session.h"

namespace {

using verbtest::Headers;

// The tests send verbs through Run and set the replies beside what the disk then holds, seen
// through LinkOf, Read and exists, so an answer that does not match its effect is caught.
// ConnectHome or ConnectAdmin comes first and decides whose rules apply to the verbs after it.
// LinkOf reads a link without following it, and tests of refused links rely on its "(none)" to
// show that nothing was made.
std::string LinkOf(const std::string& path) {
    char buffer[512];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    // readlink writes no closing NUL, so the string is built from the returned length. A missing
    // path and an item that is no link both give "(none)".
    return n < 0 ? std::string("(none)") : std::string(buffer, static_cast<size_t>(n));
}

class NamespaceVerbs : public verbtest::VerbSession {};

// A home's links may lead only to what lies in the home, by relative targets; an administrator
// makes what it names.
TEST_F(NamespaceVerbs, AHomesLinksStayInTheHome) {
    testutil::WriteAll(Path("alice/doc.txt"), "doc");
    ConnectHome();
    // Targets are followed step by step from the link's own folder and may at no point rise above
    // the home. For l10, "sub/../../x" goes one level down, back up, then one above the home, and
    // is refused. "../alice/doc.txt" is refused although it would end inside, and the prefixes of
    // l11 and l12 do not hide where the target leads.
    struct Case {
        const char* link;
        const char* target;
        bool made;
    } cases[] = {
        {"/alice/l1", "doc.txt", true},
        {"/alice/l2", "sub/../doc.txt", true},
        {"/alice/sub/l3", "../doc.txt", true},
        {"/alice/sub/l4", "./../sub", true},
        {"/alice/l5", "/etc", false},
        {"/alice/l6", "/", false},
        {"/alice/l7", "..", false},
        {"/alice/l8", "../alice/doc.txt", false},
        {"/alice/sub/l9", "../../etc/passwd", false},
        {"/alice/l10", "sub/../../x", false},
        {"/alice/l11", "dirlink:/etc", false},
        {"/alice/l12", "junction:../..", false},
    };
    for (const Case& c : cases) {
        Run("CreateLink", c.link, {{"target", NerUrlEscapeA(CStringA(c.target)).GetString()}});
        const std::string made = LinkOf(Path(std::string(c.link).substr(1)));
        if (c.made) {
            EXPECT_EQ(Answer(), "200 LinkCreated") << c.target;
            // The link keeps the target exactly as it was asked for; "sub/../doc.txt" is not
            // shortened.
            EXPECT_EQ(made, c.target);
        } else {
            EXPECT_EQ(m_txn.m_nStatus, 500) << c.target;
            EXPECT_EQ(m_txn.m_eErrKind, 7u) << c.target;
            EXPECT_EQ(made, "(none)") << c.target;
        }
    }
    // The escaped slash shows that the rule judges the decoded target, "/etc", and that the Ex
    // form obeys it too.
    Run("CreateLinkEx", "/alice/l20", {{"target", "%2Fetc"}, {"info-mode", "1"}});
    EXPECT_EQ(m_txn.m_eErrKind, 7u) << Answer();
    Run("CreateLink", "/alice/l21", {{"target", ""}});
    EXPECT_EQ(Answer(), "400 no target");
    Run("GetLinkInfo", "/alice/l1");
    EXPECT_EQ(Answer(), "200 SendingLinkInfo");
    EXPECT_EQ(Lines(), "target-path: doc.txt\r\n");

    // Below a root folder inside the home the same rule holds, judged from the home.
    ASSERT_EQ(Run("SetRootDir", "/alice").m_nStatus, 200) << Answer();
    struct Rooted {
        const char* link;
        const char* target;
        bool made;
    } rooted[] = {
        {"/r1", "doc.txt", true},
        {"/sub/r2", "../doc.txt", true},
        {"/r3", "../alice/doc.txt", false},
        {"/sub/r4", "../../x", false},
    };
    for (const Rooted& c : rooted) {
        Run("CreateLink", c.link, {{"target", NerUrlEscapeA(CStringA(c.target)).GetString()}});
        EXPECT_EQ(m_txn.m_nStatus, c.made ? 200 : 500) << c.link << " -> " << c.target << ": " << Answer();
        EXPECT_EQ(LinkOf(Path("alice" + std::string(c.link))), c.made ? c.target : "(none)") << c.link;
    }

    // The new connection also ends the root folder set above: "/abs" lies directly in the test
    // folder again.
    ConnectAdmin();
    Run("CreateLinkEx", "/abs",
        {{"target", NerUrlEscapeA(CStringA(Path("alice").c_str())).GetString()}, {"info-mode", "1"}});
    EXPECT_EQ(Answer(), "200 LinkCreated");
    EXPECT_EQ(LinkOf(Path("abs")), Path("alice"));
    EXPECT_FALSE(Body().empty()) << "the new link's record";
}

// A home user's answers name his home as he sees it, never where the server keeps it: the
// errors of failed verbs and the targets of links. The administrator's name the server's paths.
TEST_F(NamespaceVerbs, AHomeUsersAnswersNameNoServerPath) {
    testutil::WriteAll(Path("alice/sub/f.txt"), "f");
    // Made directly on the disk with the server's full path as its target, which the link rule
    // would refuse to a home session.
    ASSERT_EQ(::symlink(Path("alice/sub").c_str(), Path("alice/abs").c_str()), 0);
    const struct {
        const char* verb;
        const char* path;
        Headers headers;
    } failing[] = {
        {"DeleteFolder", "/alice/sub", {}},
        {"MoveFile", "/alice/gone.txt", {{"dest", "/alice/there.txt"}}},
        {"OpenDownload", "/alice/gone.txt", {}},
    };
    for (const auto& c : failing) {
        ConnectHome();
        Run(c.verb, c.path, c.headers);
        EXPECT_GE(m_txn.m_nStatus, 400) << c.verb << ": " << Answer();
        // Every path of the server's files here begins with the test folder, so finding that
        // folder in an answer would reveal any of them.
        EXPECT_EQ(Answer().find(m_tmp.Path()), std::string::npos) << c.verb << ": " << Answer();
    }
    ConnectHome();
    Run("GetLinkInfo", "/alice/abs");
    EXPECT_EQ(Answer(), "200 SendingLinkInfo");
    EXPECT_EQ(Lines(), "target-path: dirlink:/alice/sub\r\n");

    ConnectAdmin();
    // The counterpart to the home user's request: the same failure does carry the full path here,
    // so the search above looks for something that such errors can contain.
    Run("OpenDownload", "/alice/gone.txt");
    EXPECT_NE(Answer().find(Path("alice/gone.txt")), std::string::npos) << Answer();
}

TEST_F(NamespaceVerbs, MovesDeletesAndFolders) {
    testutil::WriteAll(Path("a.txt"), "new content");
    testutil::WriteAll(Path("b.txt"), "old content");
    ConnectAdmin();
    Run("MoveFile", "/a.txt");
    EXPECT_EQ(Answer(), "400 no dest in MoveFile");
    Run("MoveFolderEx", "/sub", {{"info-mode", "1"}});
    EXPECT_EQ(Answer(), "400 no dest in MoveFolder");
    // A move onto a file replaces it in one step.
    Run("MoveFileEx", "/a.txt", {{"dest", "/b.txt"}, {"info-mode", "2"}});
    EXPECT_EQ(Answer(), "201 Moved");
    EXPECT_EQ(Read("b.txt"), "new content");
    EXPECT_FALSE(std::filesystem::exists(Path("a.txt")));
    const std::string twoParents = Body();
    // This moves the file back to a.txt, where the DeleteFileEx further down needs it. The refused
    // move after it must leave it there.
    Run("MoveFileEx", "/b.txt", {{"dest", "/a.txt"}, {"info-mode", "3"}});
    EXPECT_GT(Body().size(), twoParents.size()) << "the moved item's record comes first";
    Run("MoveFileEx", "/a.txt", {{"dest", "/c.txt"}});
    EXPECT_EQ(Answer(), "400 bad info mode");

    Run("MakeFolder", "/f");
    EXPECT_EQ(Answer(), "201 Created");
    EXPECT_EQ(Lines(), "");
    // Making a folder that exists is no error; the extra header line is what tells the two cases
    // apart.
    Run("MakeFolder", "/f");
    EXPECT_EQ(Answer(), "201 Created");
    EXPECT_EQ(Lines(), "created-already: 1\r\n");
    Run("IsFile", "/f");
    EXPECT_EQ(Lines(), "is-file: False\r\n");
    Run("IsFolder", "/f");
    EXPECT_EQ(Lines(), "is-folder: True\r\n");
    Run("DeleteFileEx", "/a.txt", {{"info-mode", "1"}});
    EXPECT_EQ(Answer(), "200 Deleted");
    EXPECT_EQ(Body(), "") << "only the parent's record is ever sent";
    EXPECT_FALSE(std::filesystem::exists(Path("a.txt")));
    Run("DeleteFolder", "/f");
    EXPECT_EQ(Answer(), "200 Deleted");
    EXPECT_FALSE(std::filesystem::exists(Path("f")));
}

// A read-only account changes nothing; an account's write checks run on both ends of a move.
TEST_F(NamespaceVerbs, ChangesNeedTheWriteRight) {
    testutil::WriteAll(Path("alice/doc.txt"), "doc");
    m_alice.m_bReadOnly = true;
    ConnectHome();
    for (const char* verb : {"DeleteFile", "MakeFolder", "MoveFile", "CreateLink"}) {
        // One set of headers serves all four verbs: dest for MoveFile and target for CreateLink.
        // Without them these two could be refused for a missing header (400), and the write right
        // would go untested.
        Run(verb, "/alice/doc.txt", {{"dest", "/alice/x"}, {"target", "doc.txt"}});
        EXPECT_EQ(m_txn.m_nStatus, 500) << verb;
        EXPECT_EQ(m_txn.m_eErrKind, 9u) << verb << ": " << Answer();
    }
    EXPECT_EQ(Read("alice/doc.txt"), "doc");
}

} // namespace
