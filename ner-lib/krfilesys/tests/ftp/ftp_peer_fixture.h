// An FtpFileSysNerSock connected to the scripted pyftpdlib server (tools/test-peers/ftp-script.py)
// on a free port of 127.0.0.1, rooted in a folder of the test; the side's folder is "side" below
// that root. The retry waits run on a fake clock; every note of the connection is recorded.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "krfilesys/ftp/FtpFileSys.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "portable/net/ner-ssl.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/secrets_test_util.h"
#include "portable/tests/support/test_ca.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"

namespace ftptest {

// StartPeer gives the server these two, and Record's default arguments spell the same values again
// as UTF-16 literals: change both together, or the login no longer matches.
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "Ftp-Pw-5531";

// The system's interpreter goes first because python3-pyftpdlib is installed for that one; another
// python3 may lack the module. The bare name is the fallback.
inline std::string SystemPython() {
    struct stat st;
    return ::stat("/usr/bin/python3", &st) == 0 ? "/usr/bin/python3" : "python3";
}

class FtpScriptPeer : public testpeer::PortProgram {
public:
    bool Start(const std::vector<std::string>& args, std::string* error) {
        std::vector<std::string> argv = {SystemPython(), testpeer::PeersFolder() + "/ftp-script.py"};
        argv.insert(argv.end(), args.begin(), args.end());
        return StartForPort(argv, "PORT ", error);
    }
    // The commands the server received, as the bytes that came.
    std::vector<std::string> Commands() {
        // The lines read here are thrown away: the loop only takes in what the server has printed
        // so far, and the list is then built from the whole of Output(). So each call returns the
        // full history, and a test that wants the commands of one step notes the size before it.
        for (std::string line; ReadLine(line, 200);) {
        }
        std::vector<std::string> out;
        std::istringstream lines(Output());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("CMD ", 0) == 0) {
                std::string bytes;
                // Two hex digits make a byte, from behind the four characters of the prefix: "CMD
                // 4D4B44" is read at 4, 6 and 8 and gives "MKD". A single character left at the
                // end is ignored.
                for (size_t i = 4; i + 1 < line.size(); i += 2)
                    bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
                out.push_back(bytes);
            }
        return out;
    }
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

// A missing file and an empty one both give an empty string; Exists tells them apart.
inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The SHA-256 pin of a PEM certificate file.
inline std::string PinOf(const std::string& certPath) {
    // Each failure ends in an empty pin, which MakeCertificate takes as its own failure.
    FILE* f = std::fopen(certPath.c_str(), "r");
    if (f == nullptr)
        return std::string();
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (cert == nullptr)
        return std::string();
    const CStringA pin = NER::NerSslCertFingerprint(cert);
    X509_free(cert);
    return pin.GetString();
}

// A test starts the peer, then takes Record, which needs the peer's port, then calls Connect;
// Start does all three for the default user. The helpers report through m_eErr and m_sErr.
class FtpPeerFs : public ::testing::Test {
protected:
    // The server is rooted one level above "side", so the folder must be there before a record
    // whose URL ends in it is used.
    FtpPeerFs() : m_root("kr-ftpfs") { ::mkdir(Side().c_str(), 0755); }

    const std::string& Root() const { return m_root.Path(); }
    std::string Side(const std::string& rel = "") const { return Root() + "/side" + rel; }

    // A certificate of the test CA for 127.0.0.1; its pin goes into the connection record.
    bool MakeCertificate(testca::Issued& issued) {
        m_ca = std::make_unique<testca::TestCa>(Root() + "/ca");
        std::string error;
        if (!m_ca->Init(&error) ||
            !m_ca->Issue("server", {.dns = {}, .ips = {"127.0.0.1"}, .commonName = "127.0.0.1"}, issued,
                         &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        // Record copies this pin, so a certificate has to be made before the record is taken.
        m_pin = PinOf(issued.cert);
        return !m_pin.empty();
    }

    bool StartPeer(std::vector<std::string> args) {
        // The common arguments go in front and the test's own follow them.
        args.insert(args.begin(), {"--root", Root(), "--user", kUser, "--password", kPassword});
        m_peer = std::make_unique<FtpScriptPeer>();
        std::string error;
        if (!m_peer->Start(args, &error)) {
            ADD_FAILURE() << error << " (tools/install-deps installs python3-pyftpdlib)";
            return false;
        }
        return true;
    }

    // The record of the side: ftp:// (or ftps://) on the peer's port, "/side" as its folder.
    NER::KrConnectInfo Record(bool bTls = false, const char16_t* user = u"alice",
                              const char16_t* password = u"Ftp-Pw-5531") {
        NER::KrConnectInfo conn;
        conn.m_sUrl.Format(bTls ? u"ftps://127.0.0.1:%d/side" : u"ftp://127.0.0.1:%d/side", m_peer->Port());
        conn.m_sUserID = user;
        conn.m_sCertPinA = m_pin.c_str();
        // An empty password leaves the record with none set. The check is an EXPECT because an
        // ASSERT cannot be used in a function that returns a value.
        if (*password != 0)
            EXPECT_TRUE(conn.SetPasswordPlain(CStringW(password)));
        return conn;
    }

    bool Connect(const NER::KrConnectInfo& conn) {
        // A new client for each connection: what an earlier one learned of its server (m_caps)
        // does not carry over.
        m_fs = std::make_unique<FtpFileSysNerSock>();
        // Set before connecting, so that retries within Connect wait on the fake clock too, and
        // once more after success, whatever Connect did to m_retry.
        m_fs->m_retry.m_pClock = &m_clock;
        m_fs->m_nAcceptWaitSec = 10;
        m_eErr = 0;
        m_sErr.Empty();
        const bool ok = m_fs->Connect(conn, &m_sink, m_eErr, m_sErr);
        if (ok)
            m_fs->m_retry.m_pClock = &m_clock;
        return ok;
    }

    bool Start(std::vector<std::string> args, bool bTls = false) {
        // The order matters: Record reads the port of the peer that StartPeer has just put in
        // place.
        return StartPeer(std::move(args)) && Connect(Record(bTls));
    }

    // A whole download through the file system.
    bool Download(const char16_t* path, ULONGLONG size, std::string& bytes) {
        bytes.clear();
        if (!m_fs->OpenDownload(path, size, m_eErr, m_sErr))
            return false;
        char buf[65536];
        for (;;) {
            DWORD got = 0;
            if (!m_fs->DownloadBuf(buf, sizeof buf, got, m_eErr, m_sErr))
                return false;
            // Success with zero bytes is the end of the file. After a failure, the bytes received
            // before it stay in the result.
            if (got == 0)
                break;
            bytes.append(buf, got);
        }
        return m_fs->CloseDownload(true, m_eErr, m_sErr);
    }

    bool Upload(const char16_t* path, const std::string& bytes) {
        if (!m_fs->OpenUpload(path, bytes.size(), m_eErr, m_sErr))
            return false;
        // Pieces of 10000 bytes make several UploadBuf calls of one file: 25000 bytes go as 10000,
        // 10000 and 5000. Empty content skips the loop, and the file is only opened and closed.
        for (size_t at = 0; at < bytes.size(); at += 10000) {
            const size_t n = std::min<size_t>(10000, bytes.size() - at);
            if (!m_fs->UploadBuf(bytes.data() + at, static_cast<DWORD>(n), m_eErr, m_sErr))
                return false;
        }
        return m_fs->CloseUpload(true, m_eErr, m_sErr);
    }

    std::vector<std::string> Names(const char16_t* path) {
        CNerList<NerFileInfo> items;
        std::vector<std::string> names;
        // A failure comes back as a single made-up name with the error text, so a comparison of
        // names shows the reason and an empty result means a listing without items. Names keep the
        // listing's order.
        if (!m_fs->ListDir(path, items, m_eErr, m_sErr))
            return {"(failed: " + fstest::U8(m_sErr) + ")"};
        for (POSITION pos = items.GetHeadPosition(); pos;) {
            const NerFileInfo& info = items.GetNext(pos);
            names.push_back(fstest::U8(info.m_sName) + (info.m_bFolder ? "/" : ""));
        }
        return names;
    }

    std::string Error() const { return fstest::U8(m_sErr); }

    // The data ports that n PASV commands on the connection are given.
    std::vector<int> PassivePorts(int n) {
        std::vector<int> ports;
        for (int i = 0; i < n; ++i) {
            int nCode = 0;
            CStringA sReply;
            // The command goes out by itself and no data connection follows. Code 227 is the reply
            // that carries an address.
            if (!m_fs->SendCommReadResp("PASV", nCode, sReply, m_eErr, m_sErr) || nCode != 227) {
                ADD_FAILURE() << "PASV: " << nCode << " " << sReply.GetString() << Error();
                break;
            }
            const int paren = sReply.FindChar('(');
            int h[6] = {0, 0, 0, 0, 0, 0};
            // The parenthesis is checked first, since its index is added to the text's pointer.
            if (paren < 0 || std::sscanf(sReply.GetString() + paren, "(%d,%d,%d,%d,%d,%d)", &h[0], &h[1],
                                         &h[2], &h[3], &h[4], &h[5]) != 6) {
                ADD_FAILURE() << "PASV reply without a port: " << sReply.GetString();
                break;
            }
            // The last two of the six numbers are the port's high and low byte: (127,0,0,1,156,64)
            // gives 156 * 256 + 64 = 40000. After a failure the list is shorter than n.
            ports.push_back(h[4] * 256 + h[5]);
        }
        return ports;
    }

    secretstest::TestInstallation m_install; // the master key that seals a stored password
    testutil::TempFolder m_root;
    std::unique_ptr<testca::TestCa> m_ca;
    std::string m_pin;
    // Declared before m_fs and so destroyed after it: the client goes while its server is still
    // there.
    std::unique_ptr<FtpScriptPeer> m_peer;
    std::unique_ptr<FtpFileSysNerSock> m_fs;
    fstest::RecordingSink m_sink;
    fstest::FakeClock m_clock;
    // The outcome of the latest call, shared by the helpers: Names or Upload may overwrite it, so
    // read Error() before calling them.
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

} // namespace ftptest
