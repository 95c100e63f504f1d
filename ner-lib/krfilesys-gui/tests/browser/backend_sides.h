// The sides the browser's tasks run over, one backend fixture each as the file-system layer's
// conformance suite has them: file:// on a folder of the test's own, smb:// on the share of a
// private smbd on 127.0.0.1, the encrypting wrapper (names and bodies) and the one-file
// container over a local folder, a home of home:// mapped onto a local folder, sftp:// on a
// private OpenSSH sshd on 127.0.0.1 with a key login as the test's own user, s3:// on the
// cloud harness's S3 fake (a folder of its bucket "b"), and krtp:// on the built kr-server with
// an administrator's session whose root is a folder of the test. Every
// location is the side's base folder or a folder below it; what a test arranges and reads back
// goes through a file system connected at the base, so every side is judged the same way, and
// the sides stored as plain local folders also let the system's diff and cmp look at them.
//
// Threads: one test thread.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "krfilesys/core/KrFileSys.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrFolderCoords.h"
#include "krfilesys/tests/support/local_test_util.h"
#include "krfilesys/tests/support/s3_fake.h"
#include "krfilesys/tests/support/server_process.h"
#include "krfilesys/tests/support/smb_peer.h"
#include "ssh/tests/support/ssh_client_util.h"
#include "ssh/tests/support/sshd_fixture.h"
#include "portable/tests/support/secrets_test_util.h"

namespace browsertest {

// The list of prototypes of one test: file://, krtp://, smb://, sftp://, s3://, the wrappers
// and scripted://.
class BrowserRegistry {
public:
    // more: further prototypes of a test (in a slot the list leaves free).
    explicit BrowserRegistry(const std::function<void(NER::KrFsPrototypeMakers&)>& more = {});
    ~BrowserRegistry();
    BrowserRegistry(const BrowserRegistry&) = delete;
    BrowserRegistry& operator=(const BrowserRegistry&) = delete;
};

enum class Backend { File, Smb, Encr, OneFile, Home, Sftp, S3, Krtp };
const char* BackendName(Backend kind);
inline void PrintTo(Backend kind, std::ostream* os) {
    *os << BackendName(kind);
}

// One item of a tree to arrange: a folder (no data), a file, or a link (target).
struct TreeItem {
    enum Kind { Folder, File, Link };
    TreeItem(std::string p, Kind k = File, std::string d = std::string(), DWORD t = 1500000000)
        : path(std::move(p)), kind(k), data(std::move(d)), modTime(t) {}
    std::string path;
    Kind kind;
    std::string data;
    DWORD modTime;
};

class BackendSide {
public:
    explicit BackendSide(Backend kind);
    ~BackendSide();
    BackendSide(const BackendSide&) = delete;
    BackendSide& operator=(const BackendSide&) = delete;

    // Why the side cannot run here; empty when it can.
    std::string SkipReason() const;
    // Makes the base folder (and starts the server); false with why. The registry must exist.
    bool Prepare(std::string& why);

    Backend Kind() const { return m_kind; }
    // The location of a folder below the base ("" for the base itself).
    NER::KrFolderCoords Location(const std::string& rel = std::string()) const;
    // A collection of items (paths inside the location of rel).
    NER::KrConnOptsList Collection(const std::string& rel, const std::vector<std::string>& items) const;
    // The side keeps the folder of its URL under its own name: locations below the base can be
    // named (not for encrypted names, whose folders below the base are stored encrypted).
    bool NamesFoldersBelowBase() const { return m_kind != Backend::Encr; }
    // The side keeps the modification times it is given (an S3 object's is its upload's).
    bool KeepsTimes() const { return m_kind != Backend::S3; }
    // A file system connected at the base, for arranging and reading back.
    bool Connect(NER::KrFileSysPtr& fs, std::string& why) const;
    // The local folder that holds the base as it is stored; empty when it is not stored as plain
    // files (encrypted, one container).
    std::string PlainFolder() const;
    // The local folder that holds the whole store (for the encrypted and container sides too).
    std::string StoreFolder() const;

    // Arranges the items through a connection at the base (folders first, as listed).
    bool Arrange(const std::vector<TreeItem>& items, std::string& why) const;
    // Every item below the folder, sorted: "rel D", "rel F <size> <md5> <modtime>" and
    // "rel L <target>"; with bTimes false the file lines have no time.
    bool Dump(const std::string& folder, std::vector<std::string>& lines, std::string& why,
              bool bTimes = true) const;
    bool Exists(const std::string& path) const;

    // sftp://: the SHA-256 fingerprint of the server's host key, as ssh-keygen -l prints it; and
    // the server started again on its port with a new key, as after a re-install.
    std::string HostKeyFingerprint() const;
    bool NewHostKey(std::string& why);
    // krtp://: a home user of the running server, with a home folder of its own below the
    // server's folder, and the location of a folder in that home as the home's user names it
    // ("krtp://host:port/qhome://S0/<user>" and rel).
    bool AddHomeUser(const std::string& user, std::string& why);
    std::string HomeFolder(const std::string& user) const;
    NER::KrFolderCoords HomeLocation(const std::string& user, const std::string& rel) const;

private:
    Backend m_kind;
    std::unique_ptr<secretstest::TestInstallation> m_install;
    std::unique_ptr<localtest::Tree> m_folder;
    std::unique_ptr<smbtest::SmbPeer> m_peer;
    std::unique_ptr<sshtest::HostKeyStoreRoot> m_hostKeys; // the host keys a connection learns
    std::unique_ptr<sshtest::PrivateSshd> m_sshd;
    std::unique_ptr<s3test::LoopbackDefaults> m_s3Defaults; // the service rows and the secrets key
    std::unique_ptr<s3test::Fake> m_s3;
    std::unique_ptr<krservertest::ServerProcess> m_server;
};

// The MD5 of bytes in 32 hexadecimal digits.
std::string Md5Hex(const std::string& bytes);

} // namespace browsertest
