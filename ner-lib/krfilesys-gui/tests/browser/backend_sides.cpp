#include "krfilesys-gui/tests/browser/backend_sides.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "krfilesys-gui/tests/browser/browser_test_util.h"
#include "krfilesys-gui/tests/browser/scripted_fs.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/sftp/SftpFileSys.h"
#include "krfilesys/smb/WinNetFileSys.h"
#include "krfilesys/wrap/HomeFileSys.h"
#include "krfilesys/wrap/WrapFileSysMakers.h"
#include "portable/formats/ner-crypt.h"

namespace browsertest {

namespace {

constexpr const char* kFolderPassword = "browser test password";
constexpr const char* kKrtpAdmin = "browser-admin";
constexpr const char* kKrtpPassword = "Browser-Krtp-88";

std::string Text(const CStringW& s) {
    return localtest::S(s);
}

} // namespace

std::string Md5Hex(const std::string& bytes) {
    const CStringA hex = NER::NerMd5Hex(bytes.data(), static_cast<int>(bytes.size()));
    return std::string(hex.GetString(), static_cast<size_t>(hex.GetLength()));
}

BrowserRegistry::BrowserRegistry(const std::function<void(NER::KrFsPrototypeMakers&)>& more) {
    NER::KrFsPrototypeMakers makers;
    NER::KrAddLocalFileSysMaker(makers);
    NER::KrAddNetFileSysMaker(makers);
    NER::KrAddSftpFileSysMaker(makers);
    NER::KrAddS3FileSysMaker(makers);
    NER::KrAddKrtpFileSysMaker(makers);
    makers.make[static_cast<int>(NER::KrFsKind::WinCe)] = [] { return new ScriptedFileSys(); };
    NER::KrAddWrapFileSysMakers(makers);
    if (more)
        more(makers);
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(NER::KrFillFileSysList(
        makers, [](const CStringW&) { return false; }, eErr, sErr))
        << S(sErr);
}

BrowserRegistry::~BrowserRegistry() {
    NER::KrFileSysDone();
}

const char* BackendName(Backend kind) {
    switch (kind) {
    case Backend::File:
        return "File";
    case Backend::Smb:
        return "Smb";
    case Backend::Encr:
        return "Encr";
    case Backend::OneFile:
        return "OneFile";
    case Backend::Home:
        return "Home";
    case Backend::Sftp:
        return "Sftp";
    case Backend::S3:
        return "S3";
    case Backend::Krtp:
        return "Krtp";
    }
    return "?";
}

BackendSide::BackendSide(Backend kind) : m_kind(kind) {
    if (kind == Backend::Smb) {
        m_peer = std::make_unique<smbtest::SmbPeer>();
        return;
    }
    if (kind == Backend::S3) {
        // Version 4 signatures: the service's domain is the fake's address.
        m_s3Defaults = std::make_unique<s3test::LoopbackDefaults>(u"127.0.0.1");
        m_s3 = std::make_unique<s3test::Fake>();
        return;
    }
    m_install = std::make_unique<secretstest::TestInstallation>();
    if (kind == Backend::Krtp)
        m_server = std::make_unique<krservertest::ServerProcess>();
    if (kind == Backend::Sftp) {
        m_hostKeys = std::make_unique<sshtest::HostKeyStoreRoot>();
        m_sshd = std::make_unique<sshtest::PrivateSshd>("kr-browser-sshd");
    }
}

BackendSide::~BackendSide() = default;

std::string BackendSide::SkipReason() const {
    if (m_kind == Backend::Smb)
        return smbtest::SmbPeer::SkipReason();
    if (m_kind == Backend::Sftp && ::access("/usr/sbin/sshd", X_OK) != 0)
        return "no sshd here (tools/install-deps installs openssh-server)";
    return std::string();
}

std::string BackendSide::HostKeyFingerprint() const {
    const sshtest::HostKey* key = m_sshd ? m_sshd->Key("rsa") : nullptr;
    return key != nullptr ? key->Fingerprint() : std::string();
}

bool BackendSide::NewHostKey(std::string& why) {
    if (!m_sshd) {
        why = "not an sftp:// side";
        return false;
    }
    m_sshd->AddHostKey("rsa", 2048);
    if (!m_sshd->Start()) {
        why = "sshd did not start again";
        return false;
    }
    return true;
}

std::string HomeUserPassword(const std::string& user) {
    return "Home-" + user + "-Pw-61";
}

std::string BackendSide::HomeFolder(const std::string& user) const {
    return m_server ? m_server->Folder() + "/homes/" + user : std::string();
}

bool BackendSide::AddHomeUser(const std::string& user, std::string& why) {
    if (!m_server) {
        why = "not a krtp:// side";
        return false;
    }
    // The account command runs on the server's profile while the server is stopped; the
    // server then starts again with it.
    m_server->Stop();
    std::filesystem::create_directories(m_server->Folder() + "/homes");
    std::string output;
    const int code = krservertest::RunOnce(
        *m_server, {"/set-user=nomed:" + user + ":" + HomeUserPassword(user), "/home=" + HomeFolder(user)}, output);
    if (code != 0 || !std::filesystem::is_directory(HomeFolder(user))) {
        why = "set-user ended " + std::to_string(code) + ": " + output;
        return false;
    }
    if (!m_server->Start()) {
        why = "kr-server did not start again: " + m_server->Output();
        return false;
    }
    return true;
}

NER::KrFolderCoords BackendSide::HomeLocation(const std::string& user, const std::string& rel) const {
    NER::KrFolderCoords fc;
    fc.m_Eff_Conn.m_sUrl =
        localtest::W("krtp://127.0.0.1:" + std::to_string(m_server->FilePort()) + "/qhome://S0/" + user + rel);
    fc.m_Eff_Conn.m_sUserID = localtest::W(user);
    fc.m_Eff_Conn.SetPasswordPlain(localtest::W(HomeUserPassword(user)));
    return fc;
}

bool BackendSide::Prepare(std::string& why) {
    if (m_kind == Backend::Smb) {
        if (!m_peer->Start(smbtest::PeerOptions(), why))
            return false;
        const std::string base = m_peer->ShareFolder() + "/base";
        if (::mkdir(base.c_str(), 0777) != 0) {
            why = "cannot make " + base;
            return false;
        }
        return true;
    }
    if (m_kind == Backend::Sftp) {
        const std::string store = m_sshd->Path("store");
        if (::mkdir(store.c_str(), 0755) != 0) {
            why = "cannot make " + store;
            return false;
        }
        m_sshd->AuthorizeKey(keytest::Key("rsa", 2048));
        if (!m_sshd->Start()) {
            why = "sshd did not start";
            return false;
        }
        return true;
    }
    if (m_kind == Backend::Krtp) {
        const std::string store = m_server->Folder() + "/store";
        if (::mkdir(store.c_str(), 0755) != 0) {
            why = "cannot make " + store;
            return false;
        }
        testutil::WriteAll(m_server->Profile() + "/users.tix",
                           std::string("<AccountList>\nnAccounts = 1\n<Account> UserID = \"") + kKrtpAdmin +
                               "\" PasswordClear = \"" + kKrtpPassword +
                               "\" IsAdmin = Yes </Account>\n</AccountList>\n");
        ::chmod((m_server->Profile() + "/users.tix").c_str(), 0600);
        if (!m_server->Start()) {
            why = "kr-server did not start: " + m_server->Output();
            return false;
        }
        return true;
    }
    if (m_kind == Backend::S3) {
        if (!m_s3->Start({"--no-recorder"})) {
            why = "the S3 fake did not start";
            return false;
        }
        NER::KrFileSysPtr fs(new NER::S3FileSysNerSock());
        DWORD eErr = 0;
        CStringW sErr;
        if (!fs->Connect(s3test::Record("s3://127.0.0.1:" + std::to_string(m_s3->Port()) + "/b"), nullptr,
                         eErr, sErr) ||
            !fs->MakeFolder(u"/base", eErr, sErr)) {
            why = "cannot make the base folder: " + Text(sErr);
            return false;
        }
        fs->Close();
        return true;
    }
    m_folder = std::make_unique<localtest::Tree>("kr-browser-side");
    if (m_folder->Path().empty()) {
        why = "no temporary folder";
        return false;
    }
    m_folder->Folder("store");
    if (m_kind == Backend::Home) {
        NER::KrHomeEntry home;
        home.m_sName = u"alice";
        home.m_sTargetUrl = localtest::W("file://" + m_folder->Path("store"));
        auto* proto = static_cast<NER::HomeFileSys*>(NER::KrFindFileSysByUrl(u"home://"));
        if (proto == nullptr) {
            why = "no home prototype";
            return false;
        }
        proto->SetHomes({home});
    }
    return true;
}

NER::KrFolderCoords BackendSide::Location(const std::string& rel) const {
    NER::KrFolderCoords fc;
    switch (m_kind) {
    case Backend::File:
        fc.m_Eff_Conn.m_sUrl = localtest::W("file://" + m_folder->Path("store") + rel);
        break;
    case Backend::Smb:
        fc.m_Eff_Conn = m_peer->Conn(m_peer->Url("/base" + rel));
        break;
    case Backend::Encr:
        fc.m_Eff_Conn.m_sUrl = localtest::W("file://" + m_folder->Path("store") + rel);
        fc.m_Eff_Opts.bEncryptFiles = true;
        fc.m_Eff_Opts.bEncryptPaths = true;
        fc.m_Eff_Opts.sPasswdPlain = kFolderPassword;
        break;
    case Backend::OneFile: {
        std::string container = m_folder->Path("store") + "/box.one";
        std::replace(container.begin(), container.end(), '/', '|');
        fc.m_Eff_Conn.m_sUrl = localtest::W("onefile://" + container + rel);
        break;
    }
    case Backend::Home:
        fc.m_Eff_Conn.m_sUrl = localtest::W("home://S0/alice" + rel);
        break;
    case Backend::Sftp: {
        fc.m_Eff_Conn.m_sUrl =
            localtest::W("sftp://127.0.0.1:" + std::to_string(m_sshd->Port()) + m_sshd->Path("store") + rel);
        const passwd* pw = ::getpwuid(::geteuid());
        fc.m_Eff_Conn.m_sUserID = localtest::W(pw != nullptr ? pw->pw_name : "root");
        fc.m_Eff_Conn.m_sPvtKeyPath = localtest::W(keytest::Key("rsa", 2048).openssh);
        break;
    }
    case Backend::Krtp:
        fc.m_Eff_Conn.m_sUrl = localtest::W("krtp://127.0.0.1:" + std::to_string(m_server->FilePort()) +
                                            "/file://" + m_server->Folder() + "/store" + rel);
        fc.m_Eff_Conn.m_sUserID = localtest::W(kKrtpAdmin);
        fc.m_Eff_Conn.SetPasswordPlain(localtest::W(kKrtpPassword));
        break;
    case Backend::S3:
        fc.m_Eff_Conn = s3test::Record("s3://127.0.0.1:" + std::to_string(m_s3->Port()) + "/b/base" + rel);
        break;
    }
    return fc;
}

NER::KrConnOptsList BackendSide::Collection(const std::string& rel,
                                            const std::vector<std::string>& items) const {
    const NER::KrFolderCoords fc = Location(rel);
    NER::KrConnOptsList list;
    list.m_Conn = fc.m_Eff_Conn;
    list.m_Opts = fc.m_Eff_Opts;
    for (const std::string& item : items)
        list.m_lstItems.AddTail(localtest::W(item));
    return list;
}

bool BackendSide::Connect(NER::KrFileSysPtr& fs, std::string& why) const {
    NER::KrFolderCoords fc = Location();
    NER::KrFileSys* made = nullptr;
    DWORD eErr = 0;
    CStringW sErr;
    const bool ok = NER::KrResolveConnectFS(made, fc, nullptr, eErr, sErr);
    fs = made;
    if (!ok)
        why = "connect " + std::string(BackendName(m_kind)) + ": " + Text(sErr);
    return ok;
}

std::string BackendSide::PlainFolder() const {
    switch (m_kind) {
    case Backend::File:
    case Backend::Home:
        return m_folder->Path("store");
    case Backend::Smb:
        return m_peer->ShareFolder() + "/base";
    case Backend::Sftp:
        return m_sshd->Path("store");
    case Backend::Krtp:
        return m_server->Folder() + "/store";
    default:
        return std::string();
    }
}

std::string BackendSide::StoreFolder() const {
    if (m_kind == Backend::S3)
        return std::string();
    if (m_kind == Backend::Sftp)
        return m_sshd->Path("store");
    if (m_kind == Backend::Krtp)
        return m_server->Folder() + "/store";
    return m_kind == Backend::Smb ? m_peer->ShareFolder() + "/base" : m_folder->Path("store");
}

bool BackendSide::Arrange(const std::vector<TreeItem>& items, std::string& why) const {
    NER::KrFileSysPtr fs;
    if (!Connect(fs, why))
        return false;
    DWORD eErr = 0;
    CStringW sErr;
    for (const TreeItem& item : items) {
        const CStringW path = localtest::W(item.path);
        bool ok = true;
        switch (item.kind) {
        case TreeItem::Folder:
            ok = fs->MakeFolder(path, eErr, sErr);
            break;
        case TreeItem::Link:
            ok = fs->CreateLink(path, localtest::W(item.data), eErr, sErr);
            break;
        case TreeItem::File:
            ok = fs->OpenUpload(path, item.data.size(), eErr, sErr) &&
                 (item.data.empty() ||
                  fs->UploadBuf(item.data.data(), static_cast<DWORD>(item.data.size()), eErr, sErr)) &&
                 fs->CloseUpload(true, eErr, sErr) &&
                 (!fs->GetFSpropBool(NER::kKrPropSetModTime) ||
                  fs->SetFileModTime(path, item.modTime, 0, eErr, sErr));
            break;
        }
        if (!ok) {
            why = "arrange " + item.path + ": " + Text(sErr);
            return false;
        }
    }
    if (!fs->Flush(eErr, sErr)) {
        why = "flush: " + Text(sErr);
        return false;
    }
    fs->Close();
    return true;
}

bool BackendSide::Dump(const std::string& folder, std::vector<std::string>& lines, std::string& why,
                       bool bTimes) const {
    NER::KrFileSysPtr fs;
    if (!Connect(fs, why))
        return false;
    std::function<bool(const std::string&, const std::string&)> walk = [&](const std::string& path,
                                                                           const std::string& rel) {
        CNerList<NerFileInfo> items;
        DWORD eErr = 0;
        CStringW sErr;
        if (!fs->ListDir(localtest::W(path), items, eErr, sErr)) {
            why = "list " + path + ": " + Text(sErr);
            return false;
        }
        for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
            const NerFileInfo& item = items.GetNext(pos);
            const std::string name = Text(item.m_sName);
            const std::string full = path + "/" + name;
            const std::string shown = rel + "/" + name;
            if (item.m_bLink) {
                CStringW target;
                bool unresolved = false;
                fs->GetLinkInfo(localtest::W(full), target, unresolved, eErr, sErr);
                lines.push_back(shown + " L " + Text(target));
            } else if (item.m_bFolder) {
                lines.push_back(shown + " D");
                if (!walk(full, shown))
                    return false;
            } else {
                std::string data;
                if (!fs->OpenDownload(localtest::W(full), item.m_nSize, eErr, sErr)) {
                    why = "open " + full + ": " + Text(sErr);
                    return false;
                }
                char buffer[65536];
                for (;;) {
                    DWORD got = 0;
                    if (!fs->DownloadBuf(buffer, sizeof buffer, got, eErr, sErr)) {
                        why = "read " + full + ": " + Text(sErr);
                        return false;
                    }
                    if (got == 0)
                        break;
                    data.append(buffer, got);
                }
                fs->CloseDownload(true, eErr, sErr);
                lines.push_back(shown + " F " + std::to_string(data.size()) + " " + Md5Hex(data) +
                                (bTimes ? " " + std::to_string(item.m_nModTime) : std::string()));
            }
        }
        return true;
    };
    const bool ok = walk(folder, std::string());
    fs->Close();
    std::sort(lines.begin(), lines.end());
    return ok;
}

bool BackendSide::Exists(const std::string& path) const {
    NER::KrFileSysPtr fs;
    std::string why;
    if (!Connect(fs, why))
        return false;
    NerFileInfo info;
    DWORD eErr = 0;
    CStringW sErr;
    const bool found = fs->GetInfo(localtest::W(path), info, eErr, sErr);
    fs->Close();
    return found;
}

} // namespace browsertest
