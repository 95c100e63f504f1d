// The receiver's fall-back to the default forwarder: while the mediator stays silent (and in the
// first minutes of a run) the receiver asks the default forwarder every 20 seconds and starts
// the sessions it lists; a mediator that answers its pings stops the asking. The mediator here
// is a UDP socket of the test, so that it answers exactly when the case says; the clock is the
// test's.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kr-server/relay/receiver.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-textconv.h"

namespace {

// The mediator's UDP side: takes MEDPINGs, answers MEDBACK when told to.
class UdpMediator {
public:
    UdpMediator() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
    }
    ~UdpMediator() { ::close(m_fd); }
    uint16_t Port() const { return m_port; }
    // Takes the pings waiting (within a moment), answering each with MEDBACK when asked.
    int TakePings(bool answer) {
        int pings = 0;
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0)
                return pings;
            char buffer[2048];
            sockaddr_in from{};
            socklen_t n = sizeof from;
            const ssize_t got = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
            if (got <= 0)
                return pings;
            if (std::string(buffer, static_cast<size_t>(got)).rfind("MEDPING\r\n", 0) != 0)
                continue;
            ++pings;
            if (answer) {
                const char back[] = "MEDBACK\r\n\r\n";
                ::sendto(m_fd, back, sizeof back - 1, 0, reinterpret_cast<sockaddr*>(&from), n);
            }
        }
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

TEST(ReceiverFallback, ASilentMediatorMakesTheReceiverAskTheDefaultForwarder) {
    // Each step: the clock, whether the mediator answers the ping of that step, and whether the
    // round asks the default forwarder.
    struct Step {
        int64_t at;
        bool medback;
        bool asks;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"never answers: every 20 s",
         {{1000, false, true}, {1010, false, false}, {1020, false, true}, {1300, false, true}, {1310, false, false}}},
        {"answers: asked only in the first 240 s",
         {{1000, true, true}, {1030, true, true}, {1040, true, false}, {1080, true, true}, {1120, true, true},
          {1160, true, true}, {1200, true, true}, {1240, true, false}, {1280, true, false}}},
        {"stops answering: asked again once the last answer is 120 s old",
         {{1000, true, true}, {1040, true, true}, {1080, true, true}, {1120, true, true}, {1160, true, true},
          {1200, true, true}, {1240, true, false}, {1280, false, false}, {1359, false, false},
          {1360, false, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UdpMediator mediator;
        NER::ICopyProgress root;
        int64_t now = 0;
        std::vector<std::string> started;
        NER::KrUdpReceiverServer receiver("127.0.0.1", mediator.Port(), "alice", "pc1", "T-alice", &root,
                                          [&started](const NER::KrSessionDescriptor& d, DWORD&, CStringW&) {
                                              started.push_back(d.m_sSession.GetString());
                                              return true;
                                          });
        receiver.SetClock([&now] { return now; });
        int asked = 0;
        receiver.SetDefaultPickup([&asked](std::vector<NER::KrSessionDescriptor>& sessions, DWORD&, CStringW&) {
            ++asked;
            NER::KrSessionDescriptor d;
            d.m_sSession = ("picked-" + std::to_string(asked)).c_str();
            sessions.push_back(d);
            return true;
        });
        int expected = 0;
        for (const Step& s : c.steps) {
            now = s.at;
            DWORD eErr = 0;
            CStringW sErr;
            // A round whose ping is answered takes the MEDBACK in a second round at the same time.
            ASSERT_TRUE(receiver.Round(0, eErr, sErr)) << NER::NerWideToUtf8(sErr).GetString();
            if (mediator.TakePings(s.medback) > 0 && s.medback)
                ASSERT_TRUE(receiver.Round(2, eErr, sErr));
            expected += s.asks ? 1 : 0;
            EXPECT_EQ(asked, expected) << "at " << s.at;
        }
        // What the default forwarder listed was started.
        ASSERT_EQ(started.size(), static_cast<size_t>(asked));
        for (size_t k = 0; k < started.size(); ++k)
            EXPECT_EQ(started[k], "picked-" + std::to_string(k + 1));
    }
}

} // namespace
