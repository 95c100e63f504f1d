// The server's address functions on loopback: resolving (through the resolver seam for the
// answers no real resolver gives on demand), the special-purpose ranges, the interfaces'
// addresses with and without the loopback guard, the interface towards a destination, and the
// wait on two connected sockets, bytes already buffered included.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kr-server/core/address.h"
#include "portable/net/ner-select2.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/socket_test_util.h"
#include "portable/tests/support/test_util.h"

namespace {

using sockettest::S;
using testutil::A;

NerResolvedAddress Answer(int family, const char* text, const char* port) {
    NerResolvedAddress answer;
    if (family == AF_INET) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
        ::inet_pton(AF_INET, text, &in.sin_addr);
        answer.m_address.Set(reinterpret_cast<const sockaddr*>(&in), sizeof in);
    } else {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(static_cast<uint16_t>(std::atoi(port)));
        ::inet_pton(AF_INET6, text, &in6.sin6_addr);
        answer.m_address.Set(reinterpret_cast<const sockaddr*>(&in6), sizeof in6);
    }
    return answer;
}

// Names the fake resolver knows; it answers for no other.
int FakeResolver(const char* pszHost, const char* pszPort, int nFamily, std::vector<NerResolvedAddress>& out,
                 int& err) {
    const std::string host = pszHost;
    if (nFamily != AF_UNSPEC)
        return EAI_FAMILY;
    if (host == "v4.test") {
        out.push_back(Answer(AF_INET, "127.0.0.9", pszPort));
        out.push_back(Answer(AF_INET6, "::1", pszPort));
    } else if (host == "v6first.test") {
        out.push_back(Answer(AF_INET6, "::1", pszPort));
        out.push_back(Answer(AF_INET, "127.0.0.1", pszPort));
    } else if (host == "far.test") {
        out.push_back(Answer(AF_INET, "10.1.2.3", pszPort));
    } else if (host == "again.test") {
        return EAI_AGAIN;
    } else {
        return EAI_NONAME;
    }
    return 0;
}

class FakeResolverScope {
public:
    FakeResolverScope() { NerSetResolverForTests(&FakeResolver); }
    ~FakeResolverScope() { NerSetResolverForTests(nullptr); }
};

TEST(ResolveAddress, NamesAndNumbersGiveOneLoopbackIpv4AddressOrTheirTexts) {
    FakeResolverScope fake;
    struct Case {
        const char* name;
        bool ok;
        const char* text; // the address text, or the error text
        DWORD kind;
    };
    const Case cases[] = {
        {"v4.test", true, "127.0.0.9", 0},
        {"", false, "empty IP name", 6},
        {"v6first.test", false, "IP v6 not supported here", 6},
        {"far.test", false, "Loopback guard (KR_LOOPBACK_ONLY=1): refusing the address 10.1.2.3:80", 6},
        {"192.0.2.7", false, "Loopback guard (KR_LOOPBACK_ONLY=1): refusing the address 192.0.2.7:80", 6},
        {"gone.test", false,
         "Host not found: Server name is incorrect or No connection to Internet; name=gone.test; port=80", 4},
        {"again.test", false, "Name Server failed (Try Again); name=again.test; port=80", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sockaddr_in address{};
        CStringA text;
        DWORD eErr = 0;
        CStringW sErr;
        const bool ok = NerResolveAddress(c.name, 80, address, text, eErr, sErr);
        ASSERT_EQ(ok, c.ok) << S(sErr);
        if (ok) {
            EXPECT_EQ(A(text), c.text);
            EXPECT_EQ(address.sin_family, AF_INET);
            EXPECT_EQ(ntohs(address.sin_port), 80);
            EXPECT_EQ(address.sin_addr.s_addr, ::inet_addr(c.text));
        } else {
            EXPECT_EQ(S(sErr), c.text);
            EXPECT_EQ(eErr, c.kind);
        }
    }
}

TEST(ResolveAddress, DottedTextSetsOnlyTheAddressAndAsksNoResolver) {
    // The fake resolver knows no number: an answer from it would fail.
    FakeResolverScope fake;
    sockaddr_in address{};
    address.sin_family = 12345;
    address.sin_port = htons(4321);
    CStringA text;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerResolveAddress("127.0.0.1", 80, address, text, eErr, sErr)) << S(sErr);
    EXPECT_EQ(A(text), "127.0.0.1");
    EXPECT_EQ(address.sin_family, 12345);
    EXPECT_EQ(ntohs(address.sin_port), 4321);
    EXPECT_EQ(address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

TEST(SpecialPurposeIpv4, TheRangesAndNothingElse) {
    const std::pair<const char*, bool> cases[] = {
        {"169.254.10.1", true}, {"192.0.2.7", true},
        {"0.1.2.3", true},      {"255.255.255.255", true},
        {"192.0.0.200", true},  {"192.88.99.1", true},
        {"198.51.100.9", true}, {"203.0.113.1", true},
        {"233.252.0.77", true}, {"255.255.255.254", false},
        {"10.1.2.3", false},    {"127.0.0.1", false},
        {"192.168.1.1", false}, {"224.0.0.1", false},
        {"233.252.1.1", false}, {"169.253.1.1", false},
        {"192.0.3.1", false},   {"256.1.1.1", false},
        {"1.2.3.4.5", false},   {"1.2.3", false},
        {"192.0.2.7 ", false},  {"", false},
        {"a.b.c.d", false},     {"169.254.1.1.", false},
    };
    for (const auto& [text, special] : cases)
        EXPECT_EQ(NerIsSpecialPurposeIpv4(text), special) << text;
}

bool Contains(const CNerList<NerAdapterAddress>& list, const char* address, const char* mask,
              const char* name) {
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
        const NerAdapterAddress& entry = list.GetNext(pos);
        if (entry.m_sAddressA == address && entry.m_sMaskA == mask && entry.m_sDescriptionA == name)
            return true;
    }
    return false;
}

TEST(AdapterAddresses, UnderTheGuardOnlyLoopbackAndSkippingItLeavesNone) {
    CNerList<NerAdapterAddress> list;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerGetAdapterAddresses(false, list, eErr, sErr)) << S(sErr);
    EXPECT_TRUE(Contains(list, "127.0.0.1", "255.0.0.0", "lo"));
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;)
        EXPECT_EQ(list.GetNext(pos).m_sAddressA.Left(4), CStringA("127."));

    list.AddTail(NerAdapterAddress{"stale", "", ""});
    eErr = 0;
    const bool ok = NerGetAdapterAddresses(true, list, eErr, sErr);
    // Only 127.0.0.1 is dropped by name; another loopback address would stay.
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;)
        EXPECT_NE(list.GetNext(pos).m_sAddressA, CStringA("127.0.0.1"));
    if (!ok) {
        EXPECT_TRUE(list.IsEmpty());
        EXPECT_EQ(eErr, 6u);
        EXPECT_EQ(S(sErr), "No network interfaces");
    }
}

TEST(AdapterAddresses, WithoutTheGuardEveryInterfaceButNoZeroAddress) {
    envtest::ScopedEnv open("KR_LOOPBACK_ONLY", nullptr);
    CNerList<NerAdapterAddress> all, skipped;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerGetAdapterAddresses(false, all, eErr, sErr)) << S(sErr);
    EXPECT_TRUE(Contains(all, "127.0.0.1", "255.0.0.0", "lo"));
    for (POSITION pos = all.GetHeadPosition(); pos != nullptr;)
        EXPECT_NE(all.GetNext(pos).m_sAddressA, CStringA("0.0.0.0"));
    const bool ok = NerGetAdapterAddresses(true, skipped, eErr, sErr);
    EXPECT_EQ(ok, skipped.GetCount() > 0);
    EXPECT_FALSE(Contains(skipped, "127.0.0.1", "255.0.0.0", "lo"));
    EXPECT_EQ(skipped.GetCount() + 1, all.GetCount());
}

NerSocketAddress V4(const char* text, uint16_t port) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    ::inet_pton(AF_INET, text, &in.sin_addr);
    NerSocketAddress address;
    address.Set(reinterpret_cast<const sockaddr*>(&in), sizeof in);
    return address;
}

TEST(BestInterfaceAddress, TheLoopbackInterfaceTowardsALoopbackDestination) {
    DWORD eErr = 0;
    CStringW sErr;
    CStringA list("stale");
    ASSERT_TRUE(NerGetBestInterfaceAddress(V4("127.0.0.2", 9), true, list, eErr, sErr)) << S(sErr);
    EXPECT_EQ(A(list), "127.0.0.1");

    // With IPv6 too: the same interface's addresses, ", " between them and nothing after.
    ASSERT_TRUE(NerGetBestInterfaceAddress(V4("127.0.0.1", 9), false, list, eErr, sErr)) << S(sErr);
    const std::string text = A(list);
    EXPECT_TRUE(text == "127.0.0.1" || text == "127.0.0.1, ::1" || text == "::1, 127.0.0.1") << text;

    list = "stale";
    EXPECT_FALSE(NerGetBestInterfaceAddress(V4("192.0.2.1", 9), true, list, eErr, sErr));
    EXPECT_EQ(S(sErr), "Loopback guard (KR_LOOPBACK_ONLY=1): refusing the address 192.0.2.1:9");
    EXPECT_TRUE(list.IsEmpty());
}

std::string Listed(const CNerList<NerAdapterAddress>& list) {
    std::string out;
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
        const NerAdapterAddress& entry = list.GetNext(pos);
        out += A(entry.m_sAddressA) + "/" + A(entry.m_sMaskA) + "/" + A(entry.m_sDescriptionA) + " ";
    }
    return out;
}

// In a network namespace of the child's own, whose only interface is its loopback: what the
// functions say before and after two more addresses are put on it. "key=value" lines.
std::string InOwnNamespace() {
    if (::unshare(CLONE_NEWNET) != 0)
        return "skip=unshare\n";
    std::string out;
    auto run = [&](const char* command) {
        if (std::system(command) != 0)
            out += std::string("failed=") + command + "\n";
    };
    CNerList<NerAdapterAddress> list;
    DWORD eErr = 0;
    CStringW sErr;
    ::unsetenv("KR_LOOPBACK_ONLY");
    run("ip link set lo up");
    out +=
        "all=" + std::string(NerGetAdapterAddresses(false, list, eErr, sErr) ? Listed(list) : S(sErr)) + "\n";
    out +=
        "skip=" + std::string(NerGetAdapterAddresses(true, list, eErr, sErr) ? Listed(list) : S(sErr)) + "\n";
    run("ip addr add 192.0.2.5/24 dev lo");
    run("ip addr add 127.5.0.1/8 dev lo");
    out += "added=" + std::string(NerGetAdapterAddresses(true, list, eErr, sErr) ? Listed(list) : S(sErr)) +
           "\n";
    CStringA text;
    out += "best4=" +
           std::string(NerGetBestInterfaceAddress(V4("127.0.0.1", 9), true, text, eErr, sErr) ? A(text)
                                                                                              : S(sErr)) +
           "\n";
    out += "best=" +
           std::string(NerGetBestInterfaceAddress(V4("192.0.2.9", 9), false, text, eErr, sErr) ? A(text)
                                                                                               : S(sErr)) +
           "\n";
    ::setenv("KR_LOOPBACK_ONLY", "1", 1);
    out +=
        "guarded=" + std::string(NerGetAdapterAddresses(false, list, eErr, sErr) ? Listed(list) : S(sErr)) +
        "\n";
    return out;
}

TEST(AddressesInANamespace, OneInterfaceWithSeveralAddresses) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        const std::string out = InOwnNamespace();
        const ssize_t written = ::write(fds[1], out.data(), out.size());
        ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    if (out == "skip=unshare\n")
        GTEST_SKIP() << "no network namespace can be made here";
    std::map<std::string, std::string> got;
    for (size_t at = 0; at < out.size();) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        got[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        at = end + 1;
    }
    EXPECT_EQ(got.count("failed"), 0u) << out;
    EXPECT_EQ(got["all"], "127.0.0.1/255.0.0.0/lo ");
    // The loopback address was the only one.
    EXPECT_EQ(got["skip"], "No network interfaces");
    EXPECT_EQ(got["added"], "192.0.2.5/255.255.255.0/lo 127.5.0.1/255.0.0.0/lo ");
    EXPECT_EQ(got["best4"], "127.0.0.1, 192.0.2.5, 127.5.0.1");
    EXPECT_EQ(got["best"], "127.0.0.1, 192.0.2.5, 127.5.0.1, ::1");
    EXPECT_EQ(got["guarded"], "127.0.0.1/255.0.0.0/lo 127.5.0.1/255.0.0.0/lo ");
}

// Two connected pairs: first and second are our ends, their peers the other ends.
class TwoSockets : public testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(sockettest::ConnectPlain(m_ours[i], m_listener.Port()));
            ASSERT_TRUE(m_listener.AcceptInto(m_theirs[i]));
        }
    }
    void Send(NerSocket& socket, const char* text) {
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(socket.SendString(text, eErr, sErr) && socket.Flush(eErr, sErr)) << S(sErr);
    }
    bool Select(const NerSocketPairReadiness& wanted, int timeout, ICopyProgress* pProgress = nullptr) {
        m_found = NerSocketPairReadiness{true, true, true, true};
        return NerSelectTwoSockets(m_ours[0], m_ours[1], wanted, timeout, m_found, pProgress, m_eErr, m_sErr);
    }

    sockettest::Listener m_listener;
    NerSocket m_ours[2], m_theirs[2];
    NerSocketPairReadiness m_found;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

const NerSocketPairReadiness kReadBoth{true, false, true, false};

TEST_F(TwoSockets, ReadableWritableAndQuietSocketsAreFoundAsTheyAre) {
    // Nothing to read: a time-out of 0 is at once true with nothing found.
    ASSERT_TRUE(Select(kReadBoth, 0)) << S(m_sErr);
    EXPECT_FALSE(m_found.m_bFirstRead || m_found.m_bFirstWrite || m_found.m_bSecondRead ||
                 m_found.m_bSecondWrite);

    ASSERT_TRUE(Select({false, false, false, true}, 5)) << S(m_sErr);
    EXPECT_TRUE(m_found.m_bSecondWrite);
    EXPECT_FALSE(m_found.m_bFirstRead || m_found.m_bFirstWrite || m_found.m_bSecondRead);

    Send(m_theirs[1], "to the second");
    ASSERT_TRUE(Select(kReadBoth, 5)) << S(m_sErr);
    EXPECT_TRUE(m_found.m_bSecondRead);
    EXPECT_FALSE(m_found.m_bFirstRead);

    // A peer that closes makes its socket readable: the reader sees the end there.
    ::shutdown(m_theirs[0].GetHandle(), SHUT_WR);
    NerSocketPairReadiness firstOnly{true, false, false, false};
    ASSERT_TRUE(Select(firstOnly, 5)) << S(m_sErr);
    EXPECT_TRUE(m_found.m_bFirstRead);
}

TEST_F(TwoSockets, BytesTheSocketAlreadyBufferedAreReadableWithoutWaiting) {
    Send(m_theirs[0], "abcdef");
    DWORD eErr = 0;
    CStringW sErr;
    uint8_t byte = 0;
    bool closed = false;
    ASSERT_TRUE(m_ours[0].RecvByte(byte, closed, eErr, sErr)) << S(sErr);
    ASSERT_EQ(byte, 'a');
    ASSERT_GT(m_ours[0].GetRecvBufferedCount(), 0u);
    // The handle has nothing more to say; only the buffer holds "bcdef".
    ASSERT_TRUE(Select(kReadBoth, 5)) << S(m_sErr);
    EXPECT_TRUE(m_found.m_bFirstRead);
    EXPECT_FALSE(m_found.m_bSecondRead);
}

TEST_F(TwoSockets, AResetPeerIsTheSocketsPendingError) {
    m_theirs[1].Close(true);
    EXPECT_FALSE(Select(kReadBoth, 5));
    EXPECT_EQ(m_eErr, 4u);
    EXPECT_EQ(S(m_sErr),
              "[Select2ReadWrite socket_server error select error]: Connection was reset by remote machine");
}

TEST_F(TwoSockets, AStopOfTheServerEndsTheWaitAndClosedSocketsAreRefused) {
    ICopyProgress sink;
    sink.RequestStop(false, "the test");
    // A wait that ran out would be true with nothing found.
    EXPECT_FALSE(Select(kReadBoth, 30, &sink));
    EXPECT_EQ(m_eErr, 13u);
    EXPECT_EQ(S(m_sErr), "stopped by the test");

    m_ours[1].Close(true);
    EXPECT_FALSE(Select(kReadBoth, 1));
    EXPECT_EQ(S(m_sErr), "cannot select: socket_server is not connected");
    m_ours[0].Close(true);
    EXPECT_FALSE(Select(kReadBoth, 1));
    EXPECT_EQ(S(m_sErr), "cannot select: socket_client is not connected");
}

} // namespace
