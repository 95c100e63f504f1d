// The mediator stand-in of the tests (tools/test-peers/mediator.py) over HTTPS with a certificate
// of the test CA, the installation settings that point this process at it (written into the
// hive of the test's own platform root), and the requests it received, as the stub told them.
//
//   mediatortest::MediatorPeer mediator(m_tls);
//   ASSERT_TRUE(mediator.Start(R"({"accounts": {...}})")) << mediator.Error();
//   ... NerOnlineAccount...(...) ...
//   const auto got = mediator.Requests();   // method, path, user and the header lines in order
//
// The identity strings of the process are set to fixed values while the object lives.
//
// Threads: one object per test, on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "krfilesys/krtp/KrIdentities.h"
#include "krfilesys/krtp/KrMediator.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"

namespace mediatortest {

struct Request {
    std::string method;
    std::string path;
    std::string user; // "-" when it authenticated as no one
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of the first header line of that name (any case); empty when there is none.
    std::string Header(const std::string& name) const {
        for (const auto& [n, v] : headers)
            if (strcasecmp(n.c_str(), name.c_str()) == 0)
                return v;
        return std::string();
    }
    bool Has(const std::string& name) const {
        for (const auto& header : headers)
            if (strcasecmp(header.first.c_str(), name.c_str()) == 0)
                return true;
        return false;
    }
    // The header lines the system itself adds, without what every HTTP request carries.
    std::vector<std::pair<std::string, std::string>> Own() const {
        static const char* const kStandard[] = {
            "host",           "date",   "connection",    "user-agent", "authorization",
            "content-length", "accept", "cache-control", "pragma",     "accept-encoding"};
        std::vector<std::pair<std::string, std::string>> own;
        for (const auto& header : headers) {
            bool standard = false;
            for (const char* name : kStandard)
                standard = standard || strcasecmp(header.first.c_str(), name) == 0;
            if (!standard)
                own.push_back(header);
        }
        return own;
    }
};

class MediatorPeer {
public:
    explicit MediatorPeer(tlstest::TlsEnvironment& tls) : m_tls(tls) {
        m_savedIds[0] = NER::g_sDeviceIdA;
        m_savedIds[1] = NER::g_sComputerIdA;
        m_savedIds[2] = NER::g_sDeviceDescrA;
        NER::g_sDeviceIdA = "S-PC1-210305_070809";
        NER::g_sComputerIdA = "pc1";
        NER::g_sDeviceDescrA = "Korvelan on Linux on PC1";
    }
    ~MediatorPeer() {
        NER::g_sDeviceIdA = m_savedIds[0];
        NER::g_sComputerIdA = m_savedIds[1];
        NER::g_sDeviceDescrA = m_savedIds[2];
    }
    MediatorPeer(const MediatorPeer&) = delete;
    MediatorPeer& operator=(const MediatorPeer&) = delete;

    // Starts the stub with the JSON state (the creation credentials "maker" / "maker-secret-1"
    // unless it names others) and points the installation settings at it, with those
    // credentials unless withCreate is false.
    bool Start(const std::string& stateJson, bool withCreate = true, const std::vector<std::string>& extraArgs = {}) {
        const testca::Issued leaf = m_tls.Issue("mediator", {.dns = {"localhost"}, .ips = {"127.0.0.1"}});
        const std::string state = m_tls.Folder().Path("mediator-state.json");
        testutil::WriteAll(state, stateJson);
        std::vector<std::string> args = {"--cert", leaf.chain, "--key", leaf.key, "--state", state, "--create",
                                         "maker:maker-secret-1"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        if (!m_peer.Start("mediator.py", args, &m_error))
            return false;
        NER::KrMediatorSettings settings;
        settings.m_sHostA = "127.0.0.1";
        settings.m_nPort = m_peer.Port();
        settings.m_sCaFile = NER::NerUtf8ToWide(CStringA(m_tls.Ca().TrustFile().c_str()));
        if (withCreate) {
            settings.m_sCreateUser = u"maker";
            settings.m_sCreatePassword = u"maker-secret-1";
        }
        return Configure(settings);
    }
    bool Configure(const NER::KrMediatorSettings& settings) {
        DWORD eErr = 0;
        CStringW sErr;
        if (NER::KrSetMediatorSettings(settings, eErr, sErr))
            return true;
        m_error = testutil::A(NER::NerWideToUtf8(sErr));
        return false;
    }
    int Port() const { return m_peer.Port(); }
    const std::string& Error() const { return m_error; }

    // Every request the stub answered past authentication, in order.
    std::vector<Request> Requests() {
        std::string line;
        while (m_peer.ReadLine(line, 300)) {
        }
        std::vector<Request> out;
        const std::string& text = m_peer.Output();
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            const std::string one = text.substr(at, end - at);
            at = end + 1;
            if (one.rfind("REQUEST ", 0) == 0) {
                Request r;
                const size_t s1 = one.find(' ', 8), s2 = one.find(' ', s1 + 1);
                r.method = one.substr(8, s1 - 8);
                r.path = one.substr(s1 + 1, s2 - s1 - 1);
                r.user = one.substr(s2 + 1);
                out.push_back(r);
            } else if (one.rfind("HEADER ", 0) == 0 && !out.empty()) {
                const size_t colon = one.find(": ", 7);
                out.back().headers.emplace_back(one.substr(7, colon - 7),
                                                colon == std::string::npos ? "" : one.substr(colon + 2));
            }
        }
        return out;
    }
    // The stub's program: its output lines and its standard input (the datagram commands).
    testpeer::TestPeer& Peer() { return m_peer; }
    // With "--udp": the port of its datagram socket (its "UDP <n>" line), 0 when none came.
    int UdpPort() {
        std::string line;
        for (int i = 0; i < 20 && m_peer.ReadLine(line, 5000); ++i)
            if (line.rfind("UDP ", 0) == 0)
                return std::atoi(line.c_str() + 4);
        return 0;
    }
    // The full output of the stub, for failure messages.
    std::string Output() {
        std::string line;
        while (m_peer.ReadLine(line, 100)) {
        }
        return m_peer.Output();
    }

private:
    tlstest::TlsEnvironment& m_tls;
    testpeer::TestPeer m_peer;
    std::string m_error;
    CStringA m_savedIds[3];
};

} // namespace mediatortest
