// krfstool's TLS developer commands: TLS connections to a list of service hosts, the ciphers a
// server accepts, and a session resumed over ten reconnections.
#include <cstdlib>

#include "krfstool/krfstool.h"
#include "portable/net/ner-socket.h"
#include "portable/net/ner-ssl.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-string-util.h"
#include "portable/system/ner-temp.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

#include <openssl/ssl.h>

namespace NER {

namespace {

// Three TLS checks run from the command line and print what they find. They share one path:
// ParseTarget turns an operand into host and port, ConnectTls opens a NerSocket to them, and the
// socket's own description of the connection is printed. The cipher probe also sets the minimum
// protocol and a cipher list through calls that take no socket, so those calls must come before
// the connections they are meant for. The exit codes are 0 and 1, and printing a usage text counts
// as 0.
constexpr int kConnectTimeout = 30;
constexpr int kTransferTimeout = 90;

// The public hosts of the services the file systems reach, in the order of the services. The
// hosts of the product's own services, of test accounts and of test tenants belong to whoever
// runs the check: the setting KR_SSL_TEST_HOSTS (comma-separated, "host" or "host:port") takes
// the place of the whole list.
const char* const kServiceHosts[] = {
    "www.amazon.com",      "s3.amazonaws.com",    "api.dropboxapi.com", "content.dropboxapi.com",
    "www.google.com",      "accounts.google.com", "www.googleapis.com", "docs.googleusercontent.com",
    "login.live.com",      "apis.live.net",       "d.docs.live.net",    "api.box.com",
    "api.backblazeb2.com", "drive.amazonaws.com", "api.onedrive.com",   "graph.microsoft.com",
};

// An empty KR_SSL_TEST_HOSTS counts as unset and gives the built-in list. The entries are returned
// as written; a bad one is noticed only when TestSslCommon parses it.
CNerList<CStringW> ServiceHosts() {
    CNerList<CStringW> hosts;
    const char* setting = std::getenv("KR_SSL_TEST_HOSTS");
    if (setting != nullptr && *setting != '\0') {
        NerSplitString(NerUtf8ToWide(setting), 0, hosts, u',', true);
        return hosts;
    }
    for (const char* host : kServiceHosts)
        hosts.AddTail(CStringW(host));
    return hosts;
}

// "https://" + the operand, parsed: its host and port (443 when none is written).
bool ParseTarget(const CStringW& operand, CStringA& host, int& port) {
    // The prefix lets the URL parser split host from port, so "example.com:8443" gives 8443. On
    // failure host and port keep the caller's values, because both are assigned only after the
    // checks.
    CNerUrl url;
    if (!url.Parse(u"https://" + operand) || url.GetHostNameLength() == 0)
        return false;
    host = KrfstoolNarrow(url.GetHostName());
    port = url.GetPort();
    return true;
}

// The numeric error code ends here: callers get success or failure and the text in sErr.
bool ConnectTls(NerSocket& socket, const CStringA& host, int port, int flags, CStringW& sErr) {
    DWORD eErr = 0;
    return socket.Connect(host, port, true, false, flags, kConnectTimeout, kTransferTimeout, kTransferTimeout,
                          nullptr, eErr, sErr);
}

// The check stops at the first host that cannot be parsed or reached and returns 1, so the hosts
// after it are not tried. A result of 0 means that the whole list connected.
int TestSslCommon() {
    NerConsolePrintf(u"Testing SSL connectivity with common servers\n");
    const CNerList<CStringW> hosts = ServiceHosts();
    for (POSITION pos = hosts.GetHeadPosition(); pos != nullptr;) {
        const CStringW entry = hosts.GetNext(pos);
        CStringA host;
        int port = 443;
        if (!ParseTarget(entry, host, port)) {
            NerConsolePrintf(u"Checking %s\n", entry);
            NerConsolePrintf(u"FAILED: %s\n", u"bad host name '" + entry + u"'");
            return 1;
        }
        CStringW padded = entry;
        while (padded.GetLength() < 40)
            padded += u' ';
        NerConsolePrintf(u"Checking %s", padded);
        NerSocket socket;
        CStringW sErr;
        if (!ConnectTls(socket, host, port, kNerTlsDefaultFlags, sErr)) {
            NerConsolePrintf(u"FAILED: %s\n", sErr);
            return 1;
        }
        NerConsolePrintf(u"%S\n", socket.GetTlsDescription());
    }
    return 0;
}

// Finds the accepted ciphers by trial: one connection for each cipher in the context's list, with
// that cipher set beforehand. The server is argv[2], after the program and the command word; the
// protocol list in argv[3] is optional, and without it no protocol is switched off.
int TestCipherProbe(const KrfstoolWords& argv) {
    if (argv.GetCount() < 3) {
        NerConsolePrintf(u"\nUSAGE: krfstool /test-cipher-probe <server>:<port> <protocol-list>\n");
        NerConsolePrintf(u"Known protocols: ssl3, tls1, tls1_1, tls1_2\n");
        return 0;
    }
    const CStringW target = argv[2];
    CStringA host;
    int port = 443;
    if (!ParseTarget(target, host, port)) {
        NerConsolePrintf(u"Failed to parse server:port\n");
        return 1;
    }
    CStringW vector = u"all";
    int protocolsOff = 0;
    if (argv.GetCount() > 3) {
        vector = argv[3];
        CNerList<CStringW> items;
        if (NerSplitString(vector, 0, items, u',', false) > 0) {
            // The bits switch protocols off, so the list is applied in reverse: start with all
            // four off, then clear the bit of each protocol named. "tls1_2" clears kNerTlsNoTls12
            // and leaves the other three set. Case does not matter, and an unknown word changes
            // nothing.
            protocolsOff = kNerTlsNoSsl3 | kNerTlsNoTls10 | kNerTlsNoTls11 | kNerTlsNoTls12;
            const struct {
                const char16_t* word;
                int bit;
            } known[] = {{u"ssl3", kNerTlsNoSsl3},
                         {u"tls1", kNerTlsNoTls10},
                         {u"tls1_1", kNerTlsNoTls11},
                         {u"tls1_2", kNerTlsNoTls12}};
            for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
                const CStringW& item = items.GetNext(pos);
                for (const auto& k : known)
                    if (item.CompareNoCase(k.word) == 0)
                        protocolsOff &= ~k.bit;
            }
        }
    }
    SSL_CTX* pContext = nullptr;
    DWORD eErr = 0;
    CStringW sErr;
    if (!NerSslClientContextCreate(pContext, nullptr, eErr, sErr)) {
        NerConsolePrintf(u"failed to init global SSL context: %s\n", sErr);
        return 1;
    }
    // The probe asks the server about the protocols of its vector, the old ones included.
    NerSslSetMinimumProtocol(TLS1_VERSION);
    const int allProtocols = kNerTlsServerName | kNerTlsPadding;
    {
        // This first connection leaves out the caller's protocol limits, so a failure here is
        // reported as an unreachable target instead of a row of refused ciphers. The block closes
        // the socket's scope before the probes begin.
        NerSocket socket;
        if (!ConnectTls(socket, host, port, allProtocols, sErr)) {
            NerConsolePrintf(u"Can't connect to target at all: %s\n", sErr);
            return 1;
        }
        NerConsolePrintf(u"Connected to target; default protocol: %S\n", socket.GetTlsDescription());
    }
    const int flags = allProtocols | protocolsOff;
    CStringA list;
    // The names must be read before the loop, which replaces the context's cipher list with a
    // single entry on each pass.
    if (!NerSslGetCipherList(pContext, list, eErr, sErr)) {
        NerConsolePrintf(u"failed to get global cipher list: %s\n", sErr);
        return 1;
    }
    CNerList<CStringA> supported;
    int start = 0;
    // Tokenize moves start forward and makes it negative when no name is left, so the condition
    // has to test start and not the returned string.
    for (CStringA cipher = list.Tokenize(":", start); start >= 0; cipher = list.Tokenize(":", start)) {
        if (!NerSslSetCipherList(pContext, cipher, eErr, sErr)) {
            NerConsolePrintf(u"failed to set global context to use cipher %S: %s\n", cipher, sErr);
            return 1;
        }
        NerConsolePrintf(u"Testing %S", cipher);
        NerSocket socket;
        // Any failure to connect is shown as a minus, a timeout as much as a refused handshake,
        // and the probe goes on. Only a cipher that cannot be set ends the command early.
        if (ConnectTls(socket, host, port, flags, sErr)) {
            NerConsolePrintf(u" + \n");
            supported.AddTail(cipher);
        } else {
            NerConsolePrintf(u" - \n");
        }
    }
    NerConsolePrintf(u"\n\nCiphers supported by %s (protocol vector '%s'):\n\n", target, vector);
    for (POSITION pos = supported.GetHeadPosition(); pos != nullptr;)
        NerConsolePrintf(u"%S\n", supported.GetNext(pos));
    return 0;
}

// Connects once, then reconnects ten times between two sockets that take turns. A bad target or a
// failed first connection returns 1; later failures are printed and the result stays 0.
int TestSslSessionReuse(const KrfstoolWords& argv) {
    if (argv.GetCount() < 3) {
        NerConsolePrintf(u"\nUSAGE: krfstool /test-ssl-session-reuse <server>:<port>\n");
        return 0;
    }
    CStringA host;
    int port = 443;
    if (!ParseTarget(argv[2], host, port)) {
        NerConsolePrintf(u"Failed to parse server:port\n");
        return 1;
    }
    // The connection's reconnect offers the session of the connection before it.
    NerSocket sockets[2];
    CStringW sErr;
    if (!ConnectTls(sockets[0], host, port, kNerTlsDefaultFlags, sErr)) {
        NerConsolePrintf(u"Can't connect to target: %s\n", sErr);
        return 1;
    }
    NerConsolePrintf(u"Connected to %S: %S\n", host, sockets[0].GetTlsDescription());
    int current = 0;
    for (int i = 0; i < 10; ++i) {
        NerConsolePrintf(u"Reconnecting: ");
        NerSocket& next = sockets[1 - current];
        CStringW sReuse;
        // The session is handed over while the old connection is still open, and before the new
        // one connects, since it has to be in place for the handshake. What comes back in sReuse
        // is not printed.
        next.ReuseTlsSessionFrom(sockets[current], sReuse);
        sockets[current].Close(true);
        if (ConnectTls(next, host, port, kNerTlsDefaultFlags, sErr)) {
            NerConsolePrintf(u"%S: %S\n", host, next.GetTlsDescription());
            // The roles swap only after a success: round 0 goes from sockets[0] to sockets[1],
            // round 1 back again. After a failure the same socket remains the source for the next
            // round.
            current = 1 - current;
        } else {
            NerConsolePrintf(u"can't reconnect: %s\n", sErr);
        }
        // The pause follows every round, also a failed one and the last.
        NerSleepMs(KrfstoolPauseMs("KR_TEST_TLS_REUSE_PAUSE_MS", 1500));
    }
    return 0;
}

} // namespace

// A word other than the first two runs the session test, so the caller must pass only words that
// belong to this group.
int KrfstoolTlsTest(const CStringA& word, const KrfstoolWords& argv) {
    if (word == "/test-ssl-common")
        return TestSslCommon();
    if (word == "/test-cipher-probe")
        return TestCipherProbe(argv);
    return TestSslSessionReuse(argv);
}

} // namespace NER
