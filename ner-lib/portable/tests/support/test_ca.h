// A certification authority of the test's own, made with the openssl program in the test's
// temporary folder: a root, an intermediate issued by it, another root no one trusts, and leaf
// certificates on demand (server or client, EC or RSA keys, DNS and IP names, any validity
// period, self-signed, issued by the untrusted root). Nothing of it outlives the folder.
//
//   testca::TestCa ca(folder.Path());
//   ASSERT_TRUE(ca.Init(&error)) << error;
//   testca::Issued server;
//   ASSERT_TRUE(ca.Issue("server", {.dns = {"localhost"}, .ips = {"127.0.0.1"}}, server, &error));
//   // server.cert, server.key, server.chain (leaf + intermediate), server.bundle (leaf + key)
//
// TrustFile() is the PEM file of the root and the intermediate: what a client trusts (the
// tests install it as the extra root set "TEST").
//
// Threads: one object per test thread.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"

namespace testca {

struct CertOptions {
    std::vector<std::string> dns;        // DNS names of the subject-alternative-name extension
    std::vector<std::string> ips;        // IP addresses of the extension
    std::string commonName;              // empty: the first DNS name, else the certificate's name
    std::string issuer = "intermediate"; // "intermediate", "root", "untrusted" or "self"
    bool rsa = false;                    // an RSA key of 2048 bits instead of EC P-256
    int notBeforeDays = -1;              // validity, in days from now
    int notAfterDays = 30;
};

struct Issued {
    std::string cert;   // the certificate (PEM)
    std::string key;    // its private key (PEM)
    std::string chain;  // the certificate followed by the intermediate, when that issued it
    std::string bundle; // the certificate and its key in one file
};

class TestCa {
public:
    explicit TestCa(std::string folder) : m_folder(std::move(folder)) {}

    bool Init(std::string* error) {
        testutil::WriteAll(Path("ca.cnf"), Config());
        testutil::WriteAll(Path("index.txt"), "");
        testutil::WriteAll(Path("serial"), "1000\n");
        return MakeRoot("root", "Korvelan Test Root", error) &&
               MakeRoot("untrusted", "Korvelan Untrusted Root", error) &&
               NewKey("intermediate", false, error) &&
               Request("intermediate", "Korvelan Test Intermediate", error) &&
               Sign("intermediate", "root", "v3_intermediate", Path("ca.cnf"), -3650, 3650, error) &&
               Concat({Path("root.pem"), Path("intermediate.pem")}, Path("trust.pem"));
    }

    const std::string& Folder() const { return m_folder; }
    std::string Path(const std::string& name) const { return m_folder + "/" + name; }
    std::string TrustFile() const { return Path("trust.pem"); }
    std::string RootCert() const { return Path("root.pem"); }
    std::string IntermediateCert() const { return Path("intermediate.pem"); }
    std::string UntrustedRootCert() const { return Path("untrusted.pem"); }

    // A leaf certificate named "<name>.pem" with its key "<name>.key".
    bool Issue(const std::string& name, const CertOptions& options, Issued& out, std::string* error) {
        std::string cn = options.commonName;
        if (cn.empty())
            cn = options.dns.empty() ? name : options.dns.front();
        std::string names;
        for (const std::string& d : options.dns)
            names += (names.empty() ? "" : ",") + std::string("DNS:") + d;
        for (const std::string& ip : options.ips)
            names += (names.empty() ? "" : ",") + std::string("IP:") + ip;
        std::string extensions = "[ leaf ]\nbasicConstraints = CA:FALSE\n"
                                 "keyUsage = critical,digitalSignature,keyEncipherment\n"
                                 "extendedKeyUsage = serverAuth,clientAuth\n";
        if (!names.empty())
            extensions += "subjectAltName = " + names + "\n";
        testutil::WriteAll(Path(name + ".ext"), extensions);
        if (!NewKey(name, options.rsa, error) || !Request(name, cn, error))
            return false;
        const std::string issuer = options.issuer == "self" ? name : options.issuer;
        if (!Sign(name, issuer, "leaf", Path(name + ".ext"), options.notBeforeDays, options.notAfterDays,
                  error))
            return false;
        out.cert = Path(name + ".pem");
        out.key = Path(name + ".key");
        out.chain = Path(name + ".chain.pem");
        out.bundle = Path(name + ".bundle.pem");
        std::vector<std::string> chain = {out.cert};
        if (options.issuer == "intermediate")
            chain.push_back(IntermediateCert());
        return Concat(chain, out.chain) && Concat({out.cert, out.key}, out.bundle);
    }

private:
    // Every path in it is whole: openssl runs without a working folder of its own.
    std::string Config() const {
        return "[ ca ]\ndefault_ca = test_ca\n"
               "[ test_ca ]\ndatabase = " +
               Path("index.txt") + "\nnew_certs_dir = " + m_folder + "\nserial = " + Path("serial") +
               "\ndefault_md = sha256\npolicy = policy_any\nunique_subject = no\ncopy_extensions = none\n"
               "[ policy_any ]\ncommonName = supplied\n"
               "[ req ]\ndistinguished_name = dn\nprompt = no\n[ dn ]\nCN = unnamed\n"
               "[ v3_root ]\nbasicConstraints = critical,CA:TRUE\n"
               "keyUsage = critical,keyCertSign,cRLSign\nsubjectKeyIdentifier = hash\n"
               "[ v3_intermediate ]\nbasicConstraints = critical,CA:TRUE,pathlen:0\n"
               "keyUsage = critical,keyCertSign,cRLSign\nsubjectKeyIdentifier = hash\n"
               "authorityKeyIdentifier = keyid\n";
    }

    // openssl with the arguments in the CA's folder; its output goes to *error on failure.
    bool Openssl(std::vector<std::string> args, std::string* error) {
        args.insert(args.begin(), "openssl");
        testpeer::TestProgram program;
        std::string why;
        if (!program.Start(args, &why)) {
            if (error != nullptr)
                *error = why;
            return false;
        }
        std::string line;
        while (program.ReadLine(line, 30000)) {
        }
        const int code = program.Wait(30000);
        if (code != 0 && error != nullptr) {
            *error = "openssl";
            for (size_t i = 1; i < args.size(); ++i)
                *error += " " + args[i];
            *error += " failed (" + std::to_string(code) + "): " + program.Output();
        }
        return code == 0;
    }

    bool NewKey(const std::string& name, bool rsa, std::string* error) {
        if (rsa)
            return Openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                            Path(name + ".key")},
                           error);
        return Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                        Path(name + ".key")},
                       error);
    }

    bool Request(const std::string& name, const std::string& cn, std::string* error) {
        return Openssl({"req", "-config", Path("ca.cnf"), "-new", "-key", Path(name + ".key"), "-subj",
                        "/CN=" + cn, "-out", Path(name + ".csr")},
                       error);
    }

    bool MakeRoot(const std::string& name, const std::string& cn, std::string* error) {
        return NewKey(name, false, error) &&
               Openssl({"req", "-config", Path("ca.cnf"), "-x509", "-new", "-key", Path(name + ".key"),
                        "-subj", "/CN=" + cn, "-days", "3650", "-extensions", "v3_root", "-out",
                        Path(name + ".pem")},
                       error);
    }

    // "openssl ca" takes any start and end date, so expired and not-yet-valid leaves are made
    // like the others.
    bool Sign(const std::string& name, const std::string& issuer, const std::string& section,
              const std::string& extFile, int notBeforeDays, int notAfterDays, std::string* error) {
        std::vector<std::string> args = {"ca",
                                         "-config",
                                         Path("ca.cnf"),
                                         "-batch",
                                         "-notext",
                                         "-in",
                                         Path(name + ".csr"),
                                         "-out",
                                         Path(name + ".pem"),
                                         "-extensions",
                                         section,
                                         "-extfile",
                                         extFile,
                                         "-startdate",
                                         Date(notBeforeDays),
                                         "-enddate",
                                         Date(notAfterDays)};
        if (issuer == name)
            args.insert(args.end(), {"-selfsign", "-keyfile", Path(name + ".key")});
        else
            args.insert(args.end(), {"-cert", Path(issuer + ".pem"), "-keyfile", Path(issuer + ".key")});
        return Openssl(args, error);
    }

    static std::string Date(int days) {
        const time_t t = std::time(nullptr) + static_cast<time_t>(days) * 86400;
        struct tm utc {};
        gmtime_r(&t, &utc);
        char text[32];
        std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &utc);
        return text;
    }

    static bool Concat(const std::vector<std::string>& parts, const std::string& target) {
        std::string all;
        for (const std::string& p : parts)
            all += testutil::ReadAll(p);
        testutil::WriteAll(target, all);
        return !all.empty();
    }

    std::string m_folder;
};

} // namespace testca
