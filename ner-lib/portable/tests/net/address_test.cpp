// Socket addresses and their texts, numeric hosts, and the loopback guard, also on the way of a
// connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "portable/net/ner-address.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"

namespace {

using testutil::A;
using testutil::U;

// A text that does not parse is recorded as a failure but does not stop the caller, since a
// function that returns a value cannot use ASSERT; the address then stays 0.0.0.0.
NerSocketAddress V4(const char* text, uint16_t port) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    EXPECT_EQ(::inet_pton(AF_INET, text, &in.sin_addr), 1) << text;
    NerSocketAddress a;
    a.Set(reinterpret_cast<const sockaddr*>(&in), sizeof in);
    return a;
}

// The scope is the interface number of a link-local address and follows a percent sign in the
// text: scope 2 turns fe80::1 into fe80::1%2. The default 0 adds nothing.
NerSocketAddress V6(const char* text, uint16_t port, uint32_t scope = 0) {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    in6.sin6_scope_id = scope;
    EXPECT_EQ(::inet_pton(AF_INET6, text, &in6.sin6_addr), 1) << text;
    NerSocketAddress a;
    a.Set(reinterpret_cast<const sockaddr*>(&in6), sizeof in6);
    return a;
}

TEST(SocketAddressText, WithAndWithoutPort) {
    // IPv6 keeps its brackets even without a port. A port 0 is still written, as :0, and a mapped
    // address is shown in its IPv6 form.
    struct Case {
        NerSocketAddress address;
        const char* withPort;
        const char* without;
    } const cases[] = {
        {V4("192.0.2.7", 443), "192.0.2.7:443", "192.0.2.7"},
        {V4("127.0.0.1", 0), "127.0.0.1:0", "127.0.0.1"},
        {V6("2001:db8::1", 443), "[2001:db8::1]:443", "[2001:db8::1]"},
        {V6("::1", 8080), "[::1]:8080", "[::1]"},
        {V6("fe80::1", 21, 2), "[fe80::1%2]:21", "[fe80::1%2]"},
        {V6("::ffff:192.0.2.7", 80), "[::ffff:192.0.2.7]:80", "[::ffff:192.0.2.7]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(A(NerSocketAddressToText(c.address, true)), c.withPort);
        EXPECT_EQ(A(NerSocketAddressToText(c.address, false)), c.without);
    }
    // GetPort answers in host order: 443 is stored as the bytes 01 BB, which a little-endian
    // machine would read as 47873 without the swap.
    EXPECT_EQ(V4("192.0.2.7", 443).GetPort(), 443);
    EXPECT_EQ(V6("::1", 8080).GetPort(), 8080);
}

TEST(SocketAddressText, AnythingElseIsABadAddress) {
    NerSocketAddress empty;
    EXPECT_EQ(A(NerSocketAddressToText(empty, true)), "Bad IP addr-port");
    sockaddr other{};
    other.sa_family = AF_UNIX;
    EXPECT_EQ(A(NerSocketAddressToText(&other, sizeof other, false)), "Bad IP addr-port");
    // An IPv6 family with the length of an IPv4 address is cut: no text is read past it.
    NerSocketAddress cut = V6("::1", 1);
    // The length is 16 bytes against the 28 of a sockaddr_in6. The address itself lies in bytes 8
    // to 23, so the cut goes through its middle.
    EXPECT_EQ(A(NerSocketAddressToText(cut.Get(), sizeof(sockaddr_in), true)), "Bad IP addr-port");
    EXPECT_EQ(empty.GetPort(), 0);
}

TEST(SocketAddress, NumericHosts) {
    for (const char* host : {"127.0.0.1", "192.0.2.7", "::1", "2001:db8::1", "::ffff:10.0.0.1"})
        EXPECT_TRUE(NerIsNumericHost(host)) << host;
    // The match is strict: three parts, a closing dot or brackets are refused here, although
    // NerParseListenAddress does take the brackets.
    for (const char* host : {"", "localhost", "example.test", "1.2.3", "[::1]", "127.0.0.1.", "01.02.03.04x"})
        EXPECT_FALSE(NerIsNumericHost(host)) << host;
    EXPECT_FALSE(NerIsNumericHost(nullptr));
}

// The per-address bounds count an IPv6 client by its /64: a client may take any address of the
// network it holds, and each new one must not be a fresh count.
TEST(PeerGroupKey, IPv6ByItsSlash64AndIPv4AsItStands) {
    // The key keeps the first four groups and zeroes the rest, so both hosts of 2001:db8:1:2 share
    // one count while 2001:db8:1:3 has its own. Brackets and scope are dropped. A mapped address
    // has to give its IPv4 key: its first 64 bits are zero, and ::/64 would put all IPv4 clients
    // into one count. A socket path is its own key.
    struct Case {
        const char* peer;
        const char* key;
    } const cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"[2001:db8:1:2::5]", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:eeee:dddd:cccc", "2001:db8:1:2::/64"},
        {"[2001:db8:1:3::5]", "2001:db8:1:3::/64"},
        {"[fe80::1%2]", "fe80::/64"},
        {"[::ffff:192.0.2.7]", "192.0.2.7"},
        {"[::1]", "::/64"},
        {"/run/korvelan/kr-server.sock", "/run/korvelan/kr-server.sock"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(A(NerPeerGroupKey(c.peer)), c.key) << c.peer;
}

TEST(ListenAddress, IPv4AndIPv6AreTakenAndAnythingElseRefused) {
    // The text carries no port; 4000 is passed beside it and shows up in the last column. Nothing
    // is trimmed, so the space after ::1 refuses it, and names are not resolved, not even
    // localhost. A scope may be a number, but an unknown interface name fails.
    struct Case {
        const char* text;
        int family; // AF_UNSPEC: refused
        const char* shown;
    } const cases[] = {
        {"127.0.0.1", AF_INET, "127.0.0.1:4000"},
        {"0.0.0.0", AF_INET, "0.0.0.0:4000"},
        {"::1", AF_INET6, "[::1]:4000"},
        {"[::1]", AF_INET6, "[::1]:4000"},
        {"::", AF_INET6, "[::]:4000"},
        {"fe80::1%1", AF_INET6, "[fe80::1%1]:4000"},
        {"2001:db8::7", AF_INET6, "[2001:db8::7]:4000"},
        {"localhost", AF_UNSPEC, ""},
        {"255.255.255.256", AF_UNSPEC, ""},
        {"1.2.3", AF_UNSPEC, ""},
        {"::1 ", AF_UNSPEC, ""},
        {"fe80::1%no-such-interface", AF_UNSPEC, ""},
        {"", AF_UNSPEC, ""},
    };
    for (const auto& c : cases) {
        NerSocketAddress address;
        DWORD eErr = 0;
        CStringW sErr;
        const bool ok = NerParseListenAddress(c.text, 4000, address, eErr, sErr);
        EXPECT_EQ(ok, c.family != AF_UNSPEC) << c.text;
        if (!ok) {
            EXPECT_EQ(eErr, 6u);
            EXPECT_NE(
                A(NER::NerWideToUtf8(sErr)).find(std::string("'") + c.text + "' is no IPv4 or IPv6 address"),
                std::string::npos)
                << c.text;
            continue;
        }
        EXPECT_EQ(address.GetFamily(), c.family) << c.text;
        EXPECT_EQ(A(NerSocketAddressToText(address, true)), c.shown) << c.text;
    }
}

TEST(LoopbackGuard, LoopbackAddresses) {
    struct Case {
        NerSocketAddress address;
        bool loopback;
    } const cases[] = {
        {V4("127.0.0.1", 1), true},
        {V4("127.255.255.254", 1), true},
        {V4("128.0.0.1", 1), false},
        {V4("192.0.2.1", 1), false},
        {V4("0.0.0.0", 1), false},
        {V4("10.0.0.1", 1), false},
        {V6("::1", 1), true},
        {V6("::", 1), false},
        {V6("::2", 1), false},
        {V6("::ffff:127.0.0.1", 1), true},
        {V6("::ffff:192.0.2.1", 1), false},
        {V6("fe80::1", 1), false},
        {V6("2001:db8::1", 1), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NerIsLoopbackAddress(c.address.Get(), c.address.m_nLength), c.loopback)
            << A(NerSocketAddressToText(c.address, false));
}

TEST(LoopbackGuard, RefusesOnlyWhenOn) {
    const NerSocketAddress outside = V4("192.0.2.1", 80);
    const NerSocketAddress inside = V6("::1", 80);
    DWORD eErr = 0;
    CStringW sErr;
    {
        // Set for this block only. The guard must follow the variable as it changes, since the
        // loop below expects it off in the same process.
        envtest::ScopedEnv on("KR_LOOPBACK_ONLY", "1");
        EXPECT_TRUE(NerLoopbackGuardOn());
        EXPECT_TRUE(NerLoopbackGuardAllows(inside.Get(), inside.m_nLength, eErr, sErr));
        EXPECT_FALSE(NerLoopbackGuardAllows(outside.Get(), outside.m_nLength, eErr, sErr));
        EXPECT_EQ(eErr, 6u);
        EXPECT_EQ(U(sErr), u"Loopback guard (KR_LOOPBACK_ONLY=1): refusing the address 192.0.2.1:80");
    }
    // A null stands for an unset variable. Of the values tried, only 1 turns the guard on; yes
    // does not. The cast gives the list one element type, without which nullptr beside string
    // literals would not compile.
    for (const char* value : {static_cast<const char*>(nullptr), "0", "", "yes"}) {
        envtest::ScopedEnv off("KR_LOOPBACK_ONLY", value);
        EXPECT_FALSE(NerLoopbackGuardOn()) << (value ? value : "(unset)");
        EXPECT_TRUE(NerLoopbackGuardAllows(outside.Get(), outside.m_nLength, eErr, sErr));
    }
}

// --- the guard on the way of a connection ------------------------------------------------------------

int g_nResolverCalls = 0;
// SeamResolver puts this port into its addresses and ignores the service it is asked for, so a
// test must set it before Connect.
int g_nPeerPort = 0;

// "outside.test" is 192.0.2.1 alone; "mixed.test" is 192.0.2.1 and then the peer on 127.0.0.1.
int SeamResolver(const char* host, const char*, int, std::vector<NerResolvedAddress>& out, int&) {
    ++g_nResolverCalls;
    NerResolvedAddress one;
    one.m_address = V4("192.0.2.1", static_cast<uint16_t>(g_nPeerPort));
    out.push_back(one);
    // The vector holds its own copy of the first entry, so the same variable can be changed and
    // added again. The refused address stands first, so Connect has to get past it to reach the
    // peer.
    if (std::strcmp(host, "mixed.test") == 0) {
        one.m_address = V4("127.0.0.1", static_cast<uint16_t>(g_nPeerPort));
        out.push_back(one);
    }
    return 0;
}

class LoopbackGuardConnect : public testing::Test {
protected:
    void SetUp() override {
        g_nResolverCalls = 0;
        NerSetResolverForTests(&SeamResolver);
    }
    // Runs after a failed ASSERT too, so the replaced resolver does not stay behind for later
    // tests.
    void TearDown() override { NerSetResolverForTests(nullptr); }

    // As a member it is set before SetUp and lasts until after TearDown, so the guard is on for
    // the whole test body.
    envtest::ScopedEnv m_guard{"KR_LOOPBACK_ONLY", "1"};
};

TEST_F(LoopbackGuardConnect, AnOutsideAddressFailsBeforeItsSocketExists) {
    // A connect time-out of 0 is a blocking connect: reaching the network would hang here.
    for (const char* host : {"192.0.2.1", "outside.test"}) {
        NerSocket socket;
        DWORD eErr = 0;
        CStringW sErr;
        g_nPeerPort = 80;
        EXPECT_FALSE(
            socket.Connect(host, 80, false, false, kNerTlsDefaultFlags, 0, 5, 5, nullptr, eErr, sErr));
        EXPECT_EQ(eErr, 6u) << host;
        EXPECT_EQ(U(sErr), u"Loopback guard (KR_LOOPBACK_ONLY=1): refusing the address 192.0.2.1:80") << host;
        EXPECT_FALSE(socket.IsConnected());
    }
    EXPECT_EQ(g_nResolverCalls, 1) << "the numeric host is not resolved";
}

TEST_F(LoopbackGuardConnect, ARefusedAddressIsSkippedForTheNextOne) {
    testpeer::TestPeer peer;
    std::string error;
    ASSERT_TRUE(peer.Start("tcp-script.py", {R"([["send","hi\n"]])"}, &error)) << error;
    g_nPeerPort = peer.Port();
    NerSocket socket;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(socket.Connect("mixed.test", peer.Port(), false, false, 0, 5, 5, 5, nullptr, eErr, sErr))
        << testutil::A(CStringA(sErr));
    EXPECT_EQ(A(socket.GetAddressTextA()), "127.0.0.1");
    CStringA line;
    bool closed = false;
    ASSERT_TRUE(socket.RecvLine(line, closed, eErr, sErr));
    EXPECT_EQ(A(line), "hi");
}

} // namespace
