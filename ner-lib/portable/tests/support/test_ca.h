// A certification authority of the test's own in the test's temporary folder: a root, an
// intermediate issued by it, another root no one trusts, and leaf certificates on demand (server
// or client, EC or RSA keys, DNS and IP names, any validity period, self-signed, issued by the
// untrusted root). The certificates are made by tools/test-peers/test-ca.sh, which the shell
// tests use as well.
//
//   testca::TestCa ca(folder.Path());
//   ASSERT_TRUE(ca.Init(&error)) << error;
//   testca::Issued server;
//   ASSERT_TRUE(ca.Issue("server", {.dns = {"localhost"}, .ips = {"127.0.0.1"}}, server, &error));
//   // server.cert, server.key, server.chain (leaf + intermediate), server.bundle (leaf + key)
//
// TrustFile() is the PEM file of the root and the intermediate: what a client trusts (the tests
// install it as the extra root set "TEST").
//
// Threads: one object per test thread.
#pragma once

#include <string>
#include <vector>

#include "portable/tests/support/test_peer.h"

namespace testca {

// Every member has its initializer, so that a designated initializer may name only some of them
// (g++ 12 warns of every omitted member that has none).
struct CertOptions {
    std::vector<std::string> dns{};      // DNS names of the subject-alternative-name extension
    std::vector<std::string> ips{};      // IP addresses of the extension
    std::string commonName{};            // empty: the first DNS name, else the certificate's name
    std::string issuer = "intermediate"; // "intermediate", "root", "untrusted" or "self"
    bool rsa = false;                    // an RSA key of 2048 bits instead of EC P-256
    int notBeforeDays = -1;              // validity, in days from now
    int notAfterDays = 30;
};

struct Issued {
    std::string cert;   // the certificate (PEM)
    std::string key;    // its private key (PEM)
    std::string chain;  // the certificate, and the intermediate when that issued it
    std::string bundle; // the certificate and its key in one file
};

class TestCa {
public:
    explicit TestCa(std::string folder) : m_folder(std::move(folder)) {}

    bool Init(std::string* error) { return Run({"init", m_folder}, error); }

    const std::string& Folder() const { return m_folder; }
    std::string Path(const std::string& name) const { return m_folder + "/" + name; }
    std::string TrustFile() const { return Path("trust.pem"); }
    std::string RootCert() const { return Path("root.pem"); }
    std::string IntermediateCert() const { return Path("intermediate.pem"); }
    std::string UntrustedRootCert() const { return Path("untrusted.pem"); }

    // A leaf certificate named "<name>.pem" with its key "<name>.key".
    bool Issue(const std::string& name, const CertOptions& options, Issued& out, std::string* error) {
        std::vector<std::string> args = {"issue", m_folder, name};
        for (const std::string& dns : options.dns)
            args.insert(args.end(), {"--dns", dns});
        for (const std::string& ip : options.ips)
            args.insert(args.end(), {"--ip", ip});
        if (!options.commonName.empty())
            args.insert(args.end(), {"--cn", options.commonName});
        if (options.rsa)
            args.push_back("--rsa");
        args.insert(args.end(), {"--issuer", options.issuer, "--from", std::to_string(options.notBeforeDays),
                                 "--to", std::to_string(options.notAfterDays)});
        if (!Run(args, error))
            return false;
        out = {Path(name + ".pem"), Path(name + ".key"), Path(name + ".chain.pem"),
               Path(name + ".bundle.pem")};
        return true;
    }

private:
    static bool Run(std::vector<std::string> args, std::string* error) {
        args.insert(args.begin(), {"bash", testpeer::PeersFolder() + "/test-ca.sh"});
        testpeer::TestProgram script;
        std::string why;
        if (!script.Start(args, &why)) {
            if (error != nullptr)
                *error = why;
            return false;
        }
        std::string line;
        while (script.ReadLine(line, 60000)) {
        }
        const int code = script.Wait(60000);
        if (code != 0 && error != nullptr)
            *error = "test-ca.sh " + args[2] + " failed (" + std::to_string(code) + "): " + script.Output();
        return code == 0;
    }

    std::string m_folder;
};

} // namespace testca
