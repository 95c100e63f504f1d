// The metadata verbs in the test process: times, modes and who may set which bits, owners and
// access lists refused to a plain home user, and extended attributes and ACLs checked against
// getfattr/setfattr and getfacl/setfacl.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "kr-server/tests/support/verb_session.h"
#include "portable/system/ner-fileinfo.h"

namespace {

using verbtest::Headers;

// The output of a command line (tools of the system, run on test files only).
std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return "(cannot run)";
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

std::string Attrs(unsigned mode) {
    return std::to_string(NER::kNerAttrUnixMode | mode);
}

class MetaVerbs : public verbtest::VerbSession {
protected:
    void SetUp() override {
        VerbSession::SetUp();
        testutil::WriteAll(Path("alice/prog"), "#!/bin/sh\n");
        std::filesystem::create_directories(Path("alice/shared"));
    }
};

// Only an administrator keeps the sticky bit; nobody here gets set-ID bits (no session carries
// owners), and a plain user's mode is cut to its 0777 part.
TEST_F(MetaVerbs, ModesByWhoSetsThem) {
    struct Case {
        bool admin;
        const char* item;
        unsigned asked;
        unsigned got;
    } cases[] = {
        {false, "prog", 04755, 0755}, {false, "prog", 02750, 0750},   {false, "shared", 01777, 0777},
        {false, "prog", 0640, 0640},  {true, "shared", 01777, 01777}, {true, "prog", 04755, 0755},
    };
    for (const Case& c : cases) {
        if (c.admin)
            ConnectAdmin();
        else
            ConnectHome();
        const std::string path = std::string(c.admin ? "/alice/" : "/alice/") + c.item;
        Run("SetAttributes", path, {{"attributes", Attrs(c.asked)}});
        EXPECT_EQ(Answer(), "200 OK") << c.item;
        EXPECT_EQ(Mode(std::string("alice/") + c.item), c.got)
            << c.item << " " << std::oct << c.asked << (c.admin ? " by the administrator" : "");
    }
    ConnectHome();
    Run("SetAttributes", "/alice/prog");
    EXPECT_EQ(Answer(), "400 no attributes");
    Run("GetAttributes", "/alice/prog");
    EXPECT_EQ(Lines(), "attributes: " + std::to_string(NER::kNerAttrUnixMode | 0755) + "\r\n");
}

TEST_F(MetaVerbs, TimesAndLengthsByName) {
    ConnectHome();
    Run("SetFileModTime", "/alice/prog", {{"mod-time", "1600000000"}});
    EXPECT_EQ(Answer(), "200 OK");
    struct stat st {};
    ASSERT_EQ(::stat(Path("alice/prog").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1600000000);
    Run("GetFileModTime", "/alice/prog");
    EXPECT_EQ(Answer(), "200 SendingTime");
    // A birth time, where the file system keeps one, follows on a line of its own.
    EXPECT_EQ(Lines().substr(0, 22), "mod-time: 1600000000\r\n");
    Run("SetFileModTime", "/alice/prog", {{"cre-time", "5"}});
    EXPECT_EQ(Answer(), "400 no mod-time");
    Run("SetFileModTimeEx", "/alice/prog",
        {{"mod-time", "1600000001"}, {"cre-time", "junk"}, {"info-mode", "1"}});
    EXPECT_EQ(Answer(), "200 OK");
    EXPECT_FALSE(Body().empty());
    Run("SetFileLengthByNameEx", "/alice/prog", {{"length", "3"}, {"info-mode", "2"}});
    EXPECT_EQ(Answer(), "200 OK");
    EXPECT_EQ(Body(), "");
    EXPECT_EQ(Read("alice/prog"), "#!/");
    Run("SetFileLengthByName", "/alice/prog", {{"length", "1"}, {"sfln-options", "x"}});
    EXPECT_EQ(Answer(), "400 bad UInt32(A) number in sfln-options: x");
    EXPECT_EQ(Read("alice/prog"), "#!/");
}

// A plain home user whose requests run with the server's rights could hand a file to root or
// open it to everyone: owner, ACL and descriptor changes are refused, and the file stays.
TEST_F(MetaVerbs, OwnersAndAccessListsOnlyForThoseWhoMayChangeThem) {
    ConnectHome();
    struct stat before {};
    ASSERT_EQ(::lstat(Path("alice/prog").c_str(), &before), 0);
    const std::string aclBefore = Output("getfacl -cp " + Path("alice/prog"));
    struct Case {
        const char* verb;
        Headers headers;
        std::string body;
    } cases[] = {
        {"SetFileOwner", {{"owner", "root"}}, ""},
        {"SetFileOwner", {{"owner", "daemon"}}, ""},
        {"SetFileACL", {{"acl", "user::rwx,group::rwx,other::rwx"}}, ""},
        {"SetFileOwnerACL", {}, "root:root user::rwx,group::rwx,other::rwx"},
        {"SetSecurityDescr", {}, "0:0 u::rwx"},
    };
    for (const Case& c : cases) {
        Run(c.verb, "/alice/prog", c.headers, c.body);
        EXPECT_EQ(m_txn.m_nStatus, 500) << c.verb;
        EXPECT_EQ(m_txn.m_eErrKind, 7u) << c.verb << ": " << Answer();
    }
    struct stat after {};
    ASSERT_EQ(::lstat(Path("alice/prog").c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(Output("getfacl -cp " + Path("alice/prog")), aclBefore);
    // Reading them stays allowed.
    Run("GetFileOwner", "/alice/prog");
    EXPECT_EQ(Answer(), "200 SendingFileOwner");
    EXPECT_NE(Lines().find("owner: "), std::string::npos);

    // The administrator's change is made.
    ConnectAdmin();
    Run("SetFileOwner", "/alice/prog", {{"owner", "daemon"}});
    EXPECT_EQ(Answer(), "200 OK");
    ASSERT_EQ(::lstat(Path("alice/prog").c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 1u);
}

// What setfattr and setfacl wrote the verbs read, and what the verbs wrote getfattr and getfacl
// read.
TEST_F(MetaVerbs, ExtendedAttributesAndAclsCrossCheckWithTheSystemTools) {
    ASSERT_EQ(Output("setfattr -n user.colour -v blue " + Path("alice/prog")), "");
    ASSERT_EQ(Output("setfacl -m u:daemon:r " + Path("alice/prog")), "");
    ConnectAdmin();
    Run("GetExtendedAttrs", "/alice/prog");
    EXPECT_EQ(Answer(), "200 OK");
    const std::string map = Body();
    EXPECT_NE(map.find("user.colour"), std::string::npos) << map;
    EXPECT_NE(map.find("!4<blue>"), std::string::npos) << map;
    Run("GetFileACL", "/alice/prog");
    EXPECT_EQ(Answer(), "200 OK");
    const std::string lines = Lines();
    EXPECT_NE(lines.find("daemon"), std::string::npos) << lines;

    // Onto another file: the same map and list, as the tools see them.
    testutil::WriteAll(Path("alice/copy"), "x");
    Run("SetExtendedAttrs", "/alice/copy", {}, map);
    EXPECT_EQ(Answer(), "200 OK");
    EXPECT_EQ(Output("getfattr --absolute-names -n user.colour --only-values " + Path("alice/copy")), "blue");
    const std::string acl = lines.substr(5, lines.size() - 7); // "acl: " ... "\r\n"
    Run("SetFileACL", "/alice/copy", {{"acl", acl}});
    EXPECT_EQ(Answer(), "200 OK");
    EXPECT_NE(Output("getfacl -cp " + Path("alice/copy")).find("user:daemon:r--"), std::string::npos);
    // A body that is no map changes nothing.
    Run("SetExtendedAttrs", "/alice/copy", {}, "[m(");
    EXPECT_EQ(m_txn.m_nStatus, 500) << Answer();
    Run("SetExtendedAttrsEx", "/alice/copy", {}, map);
    EXPECT_EQ(Answer(), "400 bad info mode");
    EXPECT_EQ(Output("getfattr --absolute-names -n user.colour --only-values " + Path("alice/copy")), "blue");
}

} // namespace
