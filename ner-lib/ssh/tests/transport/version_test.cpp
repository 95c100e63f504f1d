// The exchange of version lines: the lines a server may send first, the choice of SSH-1 or SSH-2
// by the preference and the 1.99 rule, the client's own line, the bounds on what comes before
// and in the server's line, and the work-arounds decided from the server's software version.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ssh/tests/support/ssh_wire.h"

namespace {

using sshtest::Wire;

// Each number is compared as a number, not as text: "10.0" ranks above "9.9" although '1' sorts
// before '9'. A line end behind the version does not count, so "2.0\r\n" equals "2.0".
TEST(SshVersion, CompareReadsMajorThenPoint) {
    struct Case {
        const char* a;
        const char* b;
        int want;
    };
    const Case cases[] = {{"2.0", "2.0", 0},  {"1.99", "2.0", -1}, {"2.0", "1.99", 1}, {"1.5", "1.3", 1},
                          {"1.3", "1.5", -1}, {"1.99", "1.99", 0}, {"10.0", "9.9", 1}, {"2.0\r\n", "2.0", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(ssh_version_compare(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

// The two dashes that delimit the protocol version stay, and so does the CR LF. Each blank becomes
// its own underscore, so the double blank before the day gives two.
TEST(SshVersion, FixupTurnsDashesAndSpacesOfTheSoftwarePartIntoUnderscores) {
    char line[] = "SSH-2.0-Korvelan-Local: Jan  1 2025 10:00:00\r\n";
    ssh_version_fixup(line);
    EXPECT_STREQ(line, "SSH-2.0-Korvelan_Local:_Jan__1_2025_10:00:00\r\n");
}

// For a refused case claim and lineEnd are null and refusal holds the error text; for an accepted
// one it is the other way round.
struct ChoiceCase {
    const char* server;
    int preference;
    int version;         // 0: refused
    const char* claim;   // the start of the client's line
    const char* lineEnd; // how it ends
    const char* refusal;
};

// The cases show the four preferences: 0 accepts SSH-1 only, 1 prefers SSH-1, 2 prefers SSH-2 and
// 3 accepts SSH-2 only. A 1.99 server offers both, so there the preference decides; a 1.3 server
// under preference 2 falls back to SSH-1, and the client then repeats 1.3 rather than claiming
// 1.5.
TEST(SshVersion, PreferenceAndServerLineChooseTheProtocol) {
    const ChoiceCase cases[] = {
        {"SSH-2.0-OpenSSH_9.2\r\n", 2, 2, "SSH-2.0-Korvelan_Local:_", "\r\n", nullptr},
        {"SSH-1.99-OpenSSH_3.0\r\n", 2, 2, "SSH-2.0-", "\r\n", nullptr},
        {"SSH-1.99-OpenSSH_3.0\r\n", 1, 1, "SSH-1.5-Korvelan_Local:_", "\n", nullptr},
        {"SSH-1.3-old\n", 2, 1, "SSH-1.3-", "\n", nullptr},
        {"SSH-1.5-old\n", 3, 0, nullptr, nullptr,
         "SSH protocol version 2 required by user but not provided by server"},
        {"SSH-2.0-OpenSSH_9.2\r\n", 0, 0, nullptr, nullptr,
         "SSH protocol version 1 required by user but not provided by server"},
        {"SSH-1.99-OpenSSH_3.0\r\n", 0, 1, "SSH-1.5-", "\n", nullptr},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " preference " + std::to_string(c.preference));
        Wire w;
        w.cfg.protocol_preference = c.preference;
        w.Start();
        const bool ok = w.Feed(c.server);
        // A refusal must fail the feed, carry code 9 and leave the connection closed; there is no
        // client line to examine, so the loop goes on to the next case.
        if (!c.version) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(w.errorCode, 9);
            EXPECT_EQ(w.errorText, c.refusal);
            EXPECT_EQ(w.ssh()->conn_state, SSH_STATE_CLOSED);
            continue;
        }
        ASSERT_TRUE(ok) << w.errorText;
        EXPECT_EQ(w.ssh()->proto_version, c.version);
        const std::string sent = w.Sent();
        // Under SSH-2 the first key exchange packet may follow directly in the sent bytes, so the
        // client's line is cut out at its first LF before its start and end are compared.
        const size_t lf = sent.find('\n');
        ASSERT_NE(lf, std::string::npos);
        const std::string line = sent.substr(0, lf + 1);
        EXPECT_EQ(line.compare(0, std::strlen(c.claim), c.claim), 0) << line;
        EXPECT_EQ(line.substr(line.size() - std::strlen(c.lineEnd)), c.lineEnd);
        EXPECT_EQ(line.find(' '), std::string::npos) << "no blank in the software version";
        // SSH-2 starts its key exchange at once; SSH-1 waits for the server.
        EXPECT_EQ(sent.size() > line.size(), c.version == 2);
        EXPECT_EQ(w.ssh()->conn_state, SSH_STATE_CONNECTED);
    }
}

// The decoys fail at different places: "SSX" at its third character, "xSSH-" by not starting the
// line, and "SS" by ending while it still matches. The empty line has nothing to match at all.
TEST(SshVersion, BannerLinesAndLinesThatOnlyLookLikeAVersionAreSkipped) {
    const std::string stream = "Welcome to the server\r\n"
                               "SSX-2.0-not-this\r\n"
                               "xSSH-2.0-nor-this\r\n"
                               "SS\r\n"
                               "\r\n"
                               "SSH-2.0-OpenSSH_9.2 the real one\r\n";
    // Small blocks split the prefix and the line ends across calls, so the match has to carry its
    // progress from one block to the next. The result must not depend on where the cuts fall.
    for (size_t block : {size_t{0}, size_t{1}, size_t{7}}) {
        Wire w;
        w.Start();
        ASSERT_TRUE(w.Feed(stream, block)) << w.errorText;
        EXPECT_EQ(w.ssh()->proto_version, 2) << block;
        // The line is kept without its CR LF but with the comment behind the software version, in
        // the connection and in the link alike.
        EXPECT_STREQ(w.ssh()->server_version, "SSH-2.0-OpenSSH_9.2 the real one");
        EXPECT_STREQ(w.link.server_version_text, "SSH-2.0-OpenSSH_9.2 the real one");
        EXPECT_TRUE(w.HasEvent("Server version: SSH-2.0-OpenSSH_9.2 the real one"));
    }
}

TEST(SshVersion, BytesBehindTheLineInTheSameBlockGoToThePacketLayer) {
    Wire w;
    w.Start();
    // The line and an IGNORE packet in one block: the packet is taken apart at once.
    const std::string ignore = sshtest::PlainPacket(std::string("\x02", 1) + sshtest::Str("x"));
    // The version line settles the protocol in the middle of the block, so the rest has to reach
    // the SSH-2 reader within the same call; no later data arrives to push it on.
    ASSERT_TRUE(w.Feed("SSH-2.0-x\r\n" + ignore)) << w.errorText;
    EXPECT_EQ(w.ssh()->ssh2_rdpkt.state, 0) << "the whole packet was read";
    // Incoming packets are numbered from 0, so 1 means that exactly one packet was counted.
    EXPECT_EQ(w.ssh()->ssh2_rdpkt.incoming_sequence, 1u);
}

// Each bound is tried at its limit or just beyond it, and a refused stream must report its own
// text, so one bound cannot stand in for another.
TEST(SshVersion, WhatComesBeforeAndInTheServerLineIsBounded) {
    struct Case {
        std::string stream;
        bool ok;
        const char* text;
    };
    std::string lines1024, lines1025;
    // 1025 lines of 7 bytes are 7175 bytes, far below the 65536 allowed, so only the line count
    // can refuse them.
    for (int i = 0; i < 1024; ++i)
        lines1024 += "banner\n";
    lines1025 = lines1024 + "banner\n";
    // One byte over the limit and all in a single line, so the line count stays out of it.
    const std::string longLine(65537, 'b');
    // The 10 taken off are the 8 characters of "SSH-2.0-" and the CR LF: 8 + 245 + 2 = 255. The
    // bound therefore includes the line end.
    const std::string line255 = "SSH-2.0-" + std::string(255 - 10, 'v') + "\r\n";
    const std::string line256 = "SSH-2.0-" + std::string(256 - 10, 'v') + "\r\n";
    ASSERT_EQ(line255.size(), 255u);
    // The last case never sends a line end, so the length has to be checked while the line is
    // still arriving, not once it is complete.
    const Case cases[] = {
        {lines1024 + "SSH-2.0-x\r\n", true, nullptr},
        {lines1025 + "SSH-2.0-x\r\n", false, "Server sent more than 1024 lines before its version line"},
        {longLine + "\nSSH-2.0-x\r\n", false, "Server sent more than 65536 bytes before its version line"},
        {line255, true, nullptr},
        {line256, false, "Server's version line is longer than 255 bytes"},
        {"SSH-2.0-" + std::string(100000, 'v'), false, "Server's version line is longer than 255 bytes"},
    };
    for (const Case& c : cases) {
        Wire w;
        w.Start();
        EXPECT_EQ(w.Feed(c.stream, 4096), c.ok) << c.stream.size();
        if (!c.ok) {
            EXPECT_EQ(w.errorCode, 9);
            EXPECT_EQ(w.errorText, c.text);
        } else {
            EXPECT_EQ(w.ssh()->proto_version, 2);
        }
    }
}

struct BugCase {
    const char* software;
    int bits;
};

TEST(SshVersion, WorkaroundsFollowTheServersSoftwareVersion) {
    // Neighbouring entries mark where a rule stops: 2.0.10 needs the key derivation flag and
    // 2.0.13 no longer does. The bare "1.2.22" is flagged but the same text with a comment is not,
    // so that pattern has to cover the whole software string.
    const BugCase cases[] = {
        {"OpenSSH_3.1p1", BUG_SSH2_RSA_PADDING},
        {"OpenSSH_2.5.2p2", BUG_SSH2_RSA_PADDING | BUG_SSH2_REKEY},
        {"2.0.13 F-SECURE SSH", BUG_SSH2_HMAC},
        {"2.0.10 F-SECURE SSH", BUG_SSH2_HMAC | BUG_SSH2_DERIVEKEY},
        {"2.1.0 VShell", 0},
        {"1.2.22", BUG_CHOKES_ON_SSH1_IGNORE},
        {"Cisco-1.25", BUG_CHOKES_ON_SSH1_IGNORE | BUG_NEEDS_SSH1_PLAIN_PASSWORD | BUG_CHOKES_ON_RSA},
        {"OSU_1.4alpha3", BUG_CHOKES_ON_SSH1_IGNORE | BUG_NEEDS_SSH1_PLAIN_PASSWORD},
        {"OpenSSH_2.1.1", BUG_SSH2_PK_SESSIONID | BUG_SSH2_REKEY},
        {"Sun_SSH_1.0.1", BUG_SSH2_REKEY},
        {"WeOnlyDo-2.1.3", BUG_SSH2_REKEY},
        {"OpenSSH_9.2p1 Debian-2", 0},
        {"1.2.22 with a comment", 0},
    };
    // A new Wire for each case keeps flags and switches of one server from reaching the next; the
    // version is passed straight to the function, without an exchange.
    for (const BugCase& c : cases) {
        Wire w;
        w.Start();
        ssh_server_bug_flags(w.ssh(), (std::string("SSH-2.0-") + c.software).c_str());
        EXPECT_EQ(w.ssh()->server_workarounds, c.bits) << c.software;
    }
}

// By its version alone OpenSSH_3.1p1 gets the RSA padding flag and not the re-key flag, as the
// table above shows. The two switches turn both around, and comparing the whole mask shows that no
// other bit comes in.
TEST(SshVersion, ASwitchAtZeroSetsItsBitAndOneClearsIt) {
    Wire w;
    w.cfg.workaround_v2_no_rekey = 0;    // on whatever the version says
    w.cfg.workaround_v2_rsa_padding = 1; // off although the version asks for it
    w.Start();
    ssh_server_bug_flags(w.ssh(), "SSH-2.0-OpenSSH_3.1p1");
    EXPECT_EQ(w.ssh()->server_workarounds, BUG_SSH2_REKEY);
    EXPECT_TRUE(w.HasEvent("We believe remote version has SSH-2 rekey bug"));
    EXPECT_FALSE(w.HasEvent("We believe remote version has SSH-2 RSA padding bug"));
}

} // namespace
