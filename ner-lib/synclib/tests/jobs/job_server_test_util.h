// The set-up of the job-server client's tests: a private platform root with the test CA trusted,
// the fake job server (tools/test-peers/job_server.py) over HTTPS on a free loopback port with
// answers the test writes, the administrator's policies in the root's machine hive, the runner's
// values in its user hive, and the program log in a folder of the test's own, so that a test can
// search it for secrets.
//
// Threads: the test's main thread.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/registry.h"
#include "portable/http/ner-http-query.h"
#include "portable/net/ner-address.h"
#include "portable/net/ner-socket.h"
#include "portable/net/ner-url.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/http_test_util.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"
#include "synclib/jobs/job-server-client.h"
#include "synclib/startup/policies.h"

namespace jobservertest {

// Runs a fake job server as a child peer and turns its printed output back into requests a test
// can inspect. JobServerEnv's constructor redirects the process-wide resolver, log and runner
// state, and its destructor puts them back. A test normally calls StartServer first, because the
// answers path and the port in the URL come from it, then SetRunnerPolicies, which writes that URL
// into the policies and loads them. The client's traffic then appears as text lines that
// FakeJobServer parses afresh on each query, while the small converters carry text between UTF-8
// strings and the library's string classes.
inline std::string A(const CStringA& s) {
    return std::string(s.GetString(), static_cast<size_t>(s.GetLength()));
}
inline std::string S(const CStringW& s) {
    return A(NerWideToUtf8(s));
}
// Goes through a C string, so the text ends at its first zero byte, whereas A and S keep embedded
// zeros by passing the length.
inline CStringW W(const std::string& s) {
    return NerUtf8ToWide(CStringA(s.c_str()));
}

// Two digits make one byte, so "6b72" gives "kr". A lone "-" stands for an empty field, which
// keeps the field visible in a line split at spaces. An odd last digit is ignored.
inline std::string FromHex(const std::string& hex) {
    std::string out;
    if (hex == "-")
        return out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// One request as the fake recorded it, its form decoded.
struct Recorded {
    std::string path;
    std::string user;
    std::string password;
    std::string raw;
    std::map<std::string, std::string> form;
    // Tells a field sent empty from one not sent; Get returns "" for both.
    bool Has(const std::string& name) const { return form.count(name) != 0; }
    std::string Get(const std::string& name) const {
        auto it = form.find(name);
        return it == form.end() ? std::string() : it->second;
    }
};

// A name without "=" gets an empty value, and a repeated name keeps its last value.
inline std::map<std::string, std::string> DecodeForm(const std::string& raw) {
    std::map<std::string, std::string> form;
    size_t at = 0;
    // An empty body gives an empty map. Because at may equal the size, "a=1&" also yields an entry
    // with an empty name.
    while (at <= raw.size() && !raw.empty()) {
        size_t amp = raw.find('&', at);
        const std::string pair = raw.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
        const size_t eq = pair.find('=');
        const std::string name = pair.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
        // Decoding comes after the split, so an encoded separator stays inside its value:
        // "a=1&b=x%26y" gives b the value "x&y".
        form[A(NerFormDecode(CStringA(name.c_str())))] = A(NerFormDecode(CStringA(value.c_str())));
        if (amp == std::string::npos)
            break;
        at = amp + 1;
    }
    return form;
}

class FakeJobServer : public testpeer::TestPeer {
public:
    bool Start(const std::vector<std::string>& args, std::string* error = nullptr) {
        return testpeer::TestPeer::Start("job_server.py", args, error);
    }
    // The requests received so far, in order.
    std::vector<Recorded> Requests() {
        std::string line;
        // Drains the lines that are waiting; the loop's own line is dropped because the parsing
        // below works on the whole collected output.
        while (ReadLine(line, 200)) {
        }
        std::vector<Recorded> out;
        const std::string& text = Output();
        size_t at = 0;
        while ((at = text.find("REQUEST ", at)) != std::string::npos) {
            const size_t end = text.find('\n', at);
            // Eight is the length of "REQUEST ", so rest holds just the fields up to the line's
            // end.
            std::string rest = text.substr(at + 8, end - at - 8);
            at = end;
            std::vector<std::string> parts;
            // Running p up to and including the size keeps an empty last field, so a trailing
            // space counts towards the number of parts.
            for (size_t p = 0, q; p <= rest.size(); p = q + 1) {
                q = rest.find(' ', p);
                if (q == std::string::npos)
                    q = rest.size();
                parts.push_back(rest.substr(p, q - p));
            }
            // A line that does not have exactly four fields is skipped without a failure, so a
            // change to the line's format would show up as missing requests.
            if (parts.size() != 4)
                continue;
            // The path is taken as printed; user, password and body arrive in hex, so spaces or
            // line ends in them cannot break the split.
            Recorded r{parts[0], FromHex(parts[1]), FromHex(parts[2]), FromHex(parts[3]), {}};
            r.form = DecodeForm(r.raw);
            out.push_back(r);
        }
        return out;
    }
    std::vector<Recorded> RequestsTo(const std::string& path) {
        std::vector<Recorded> out;
        for (const Recorded& r : Requests())
            if (r.path == path)
                out.push_back(r);
        return out;
    }
    int Connections() {
        // Called only for its side effect of reading the pending output; the parsed list is
        // discarded.
        Requests();
        int n = 0;
        for (size_t at = 0; (at = Output().find("ACCEPTED\n", at)) != std::string::npos; ++at)
            ++n;
        return n;
    }
};

// A JSON string literal of the text.
inline std::string Json(const std::string& text) {
    std::string out = "\"";
    // The unsigned type matters: as a signed char, a UTF-8 byte of 0x80 or above would be negative
    // and fall into the control-character branch.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

class JobServerEnv {
public:
    JobServerEnv() {
        NerSetResolverForTests(&httptest::LoopbackNames);
        // Saved so that a test may change the level and the destructor still restores it.
        m_level = g_nLogLevel.load();
        NerMainLog().SetFolder(W(m_logs.Path()));
        NerMainLog().SetFileName(u"main.log");
        g_EnterpriseRunner = EntepriseRunnerSettings();
        g_bEnterpriseRunner = false;
        g_bForceGetJobs = true;
    }
    // The body runs before the members are destroyed, so connections and the log file are closed
    // while the server and the log folder still exist.
    ~JobServerEnv() {
        KrEnterpriseCloseConnections();
        NerMainLog().CloseFile(true);
        NerMainLog().SetFolder(CStringW());
        g_nLogLevel.store(m_level);
        NerSetResolverForTests(nullptr);
        g_EnterpriseRunner = EntepriseRunnerSettings();
        g_bEnterpriseRunner = false;
        KrEnterpriseCloseConnections();
    }

    // The CA's leaf for the fake and the fake itself on HTTPS; the answers file starts empty.
    bool StartServer(const std::vector<std::string>& dnsNames = {"localhost"}) {
        if (!m_tls.Ready()) {
            ADD_FAILURE() << m_tls.Error();
            return false;
        }
        const testca::Issued leaf = m_tls.Issue("server", {.dns = dnsNames, .ips = {}, .commonName = ""});
        m_answers = m_logs.Path("answers.json");
        // Written before the start, so the file named on the command line already exists.
        SetAnswers("{}");
        std::string error;
        if (!m_server.Start({"--answers", m_answers, "--cert", leaf.chain, "--key", leaf.key}, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        return true;
    }
    // Needs the path StartServer sets.
    void SetAnswers(const std::string& json) { testutil::WriteAll(m_answers, json); }
    // The host matches the default name in StartServer's certificate; a test that passes other
    // names there must expect a mismatch with this URL.
    std::string Url() const { return "https://localhost:" + std::to_string(m_server.Port()); }

    void SetPolicy(const char16_t* name, const std::u16string& value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKrPoliciesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * 2)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    void SetPolicyDword(const char16_t* name, DWORD value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKrPoliciesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(
            RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
            ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // The runner's policies pointing at the fake; the table is read again.
    void SetRunnerPolicies(const std::string& company = "acme", const std::string& pin = "pin-4711-secret") {
        SetPolicy(u"EnterpriseRunnerConfig", u"<EntepriseRunnerSettings>\n</EntepriseRunnerSettings>\n");
        SetPolicy(u"JobServerUrl", S16(Url() + "/"));
        SetPolicy(u"CompanyId", S16(company));
        SetPolicy(u"CompanyPin", S16(pin));
        // Loading the policies hands their root sets to the TLS layer: the test CA's stays.
        SetPolicy(u"SSLCustomRootCANames", u"TEST");
        // Comes last so that the load sees every value written above.
        KrLoadPolicies();
    }
    static std::u16string S16(const std::string& utf8) {
        const CStringW w = W(utf8);
        return std::u16string(w.GetString(), static_cast<size_t>(w.GetLength()));
    }

    // The runner's value in the user hive; "<missing>" when it is not there.
    static std::string RunnerValue(const char16_t* name) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kKrEnterRunnerKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return "<missing>";
        char16_t buf[4096];
        DWORD size = sizeof buf, type = 0;
        const LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS)
            return "<missing>";
        // The registry returns bytes and may or may not include a terminator: "ab" stored with one
        // is 6 bytes, so 3 characters, trimmed to 2.
        int chars = static_cast<int>(size / 2);
        while (chars > 0 && buf[chars - 1] == 0)
            --chars;
        return S(CStringW(buf, chars));
    }
    static void SetRunnerValue(const char16_t* name, const std::string& value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKrEnterRunnerKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const std::u16string v = S16(value);
        ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                                 static_cast<DWORD>((v.size() + 1) * 2)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // Closes the file before reading it; the name must match the one set in the constructor.
    std::string Log() {
        NerMainLog().CloseFile(true);
        return testutil::ReadAll(m_logs.Path("main.log"));
    }

    tlstest::TlsEnvironment m_tls;
    testutil::TempFolder m_logs{"kr-jobserver"};
    // Declared after m_tls and m_logs, so it is destroyed before the certificates and the folder
    // with its answers file.
    FakeJobServer m_server;
    std::string m_answers;
    int32_t m_level = 0;
};

} // namespace jobservertest
