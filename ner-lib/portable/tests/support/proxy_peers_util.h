// Proxies the tests start for themselves on a free port of 127.0.0.1, each with a configuration
// written into the test's folder: squid (NTLM through its fake helper, which takes any
// well-formed authenticate message, and Basic against a password file) and dante's SOCKS5
// server (no authentication, with rules the test adds). Both run in the foreground and end with
// the test. Only 127.0.0.1 may use them and they reach nothing but 127.0.0.0/8.
//
// Threads: one object per test thread.
#pragma once

#include <sys/stat.h>

#include <string>

#include "portable/tests/support/http_test_util.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"

namespace proxytest {

// squid with NTLM and Basic proxy authentication. The Basic account is "tester" with the
// password "proxy-secret". Its helper dialogue goes to cache.log (debug section 84), where a
// test can read the authenticate message the helper was handed ("KK <base64>").
class Squid : public testpeer::TestProgram {
public:
    static constexpr const char* kBasicUser = "tester";
    static constexpr const char* kBasicPassword = "proxy-secret";

    // The schemes squid offers: NTLM and Basic, or one of them.
    bool Start(const std::string& folder, bool bNtlm, bool bBasic, std::string* error = nullptr) {
        m_folder = folder;
        m_port = testutil::FreeLoopbackPort();
        // squid, started by root, works as its own account: it must be able to write its logs.
        ::chmod(folder.c_str(), 0777);
        testutil::WriteAll(folder + "/passwd", "tester:$1$kr4salt$GCyN1o6BVVqOwb2U9wkat0\n");
        const std::string conf = folder + "/squid.conf";
        testutil::WriteAll(
            conf, "http_port 127.0.0.1:" + std::to_string(m_port) +
                      "\n"
                      "pid_filename " +
                      folder + "/squid.pid\ncache_log " + folder + "/cache.log\naccess_log stdio:" + folder +
                      "/access.log\n"
                      "coredump_dir " +
                      folder +
                      "\ncache deny all\ncache_mem 8 MB\nshutdown_lifetime 1 seconds\n"
                      "dns_nameservers 127.0.0.1\n" +
                      std::string(bNtlm ? "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\n"
                                          "auth_param ntlm children 2\n"
                                        : "") +
                      (bBasic ? "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + folder +
                                    "/passwd\nauth_param basic children 2\n"
                              : std::string()) +
                      "acl localnet src 127.0.0.1/32\nacl loopback dst 127.0.0.0/8\n"
                      "acl authed proxy_auth REQUIRED\n"
                      "http_access deny !localnet\nhttp_access deny !loopback\n"
                      "http_access allow authed\nhttp_access deny all\n"
                      "debug_options ALL,1 84,9\n");
        if (!TestProgram::Start({"squid", "-N", "-f", conf}, error))
            return false;
        return httptest::WaitForListener(m_port, "squid", Output() + testutil::ReadAll(folder + "/cache.log"),
                                         error);
    }
    int Port() const { return m_port; }
    std::string AccessLog() const { return testutil::ReadAll(m_folder + "/access.log"); }
    // squid writes a request's line after the response: waits up to 5 seconds for the text.
    bool AccessLogHas(const std::string& text) const {
        for (int i = 0; i < 100; ++i) {
            if (AccessLog().find(text) != std::string::npos)
                return true;
            ::usleep(50000);
        }
        return false;
    }
    std::string CacheLog() const { return testutil::ReadAll(m_folder + "/cache.log"); }

private:
    std::string m_folder;
    int m_port = 0;
};

// dante's SOCKS5 server without authentication; rules: more "socks block { ... }" lines that
// stand before the one that lets 127.0.0.1 reach 127.0.0.0/8.
class Dante : public testpeer::TestProgram {
public:
    bool Start(const std::string& folder, const std::string& rules = {}, std::string* error = nullptr) {
        m_folder = folder;
        m_port = testutil::FreeLoopbackPort();
        const std::string conf = folder + "/sockd.conf";
        testutil::WriteAll(conf, "logoutput: " + folder +
                                     "/sockd.log\ninternal: 127.0.0.1 port = " + std::to_string(m_port) +
                                     "\nexternal: 127.0.0.1\nsocksmethod: none\nclientmethod: none\n"
                                     "user.privileged: root\nuser.unprivileged: nobody\n"
                                     "client pass { from: 127.0.0.1/32 to: 0.0.0.0/0 }\n" +
                                     rules +
                                     "socks pass { from: 127.0.0.1/32 to: 127.0.0.0/8 log: error connect }\n"
                                     "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 log: error connect }\n");
        if (!TestProgram::Start({"danted", "-f", conf, "-p", folder + "/sockd.pid", "-N", "1"}, error))
            return false;
        return httptest::WaitForListener(m_port, "danted", Output() + Log(), error);
    }
    int Port() const { return m_port; }
    std::string Log() const { return testutil::ReadAll(m_folder + "/sockd.log"); }

private:
    std::string m_folder;
    int m_port = 0;
};

} // namespace proxytest
