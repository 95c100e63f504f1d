/*
 * Checks for a newer server version at set intervals, downloads the offered installer with its
 * signature and version files, verifies them and records the installer's path in the registry. A
 * maintainer thread calls the update pass again and again; the pass decides whether a check is
 * due, asks the site, and hands the offer to the download step, which fetches four files, verifies
 * them and records the path last. The passes keep their state in registry values under one machine
 * key, so the time of the last check outlives a restart. Starting the installer is left to whoever
 * reads the recorded path.
 */
#include "kr-server/core/auto-update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "portable/http/ner-http-drivers.h"
#include "portable/http/ner-http-params.h"
#include "portable/http/ner-httptxn.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"
#include "kr-server/core/context.h"
#include "kr-server/core/server-pieces.h"
#include "windows/system/NerAutoUpdate.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

namespace {

// Used for failed fetches and failed checks; trouble creating or writing files and folders here is
// reported as kNerErrKindGeneral instead.
constexpr DWORD kBad = 9;
constexpr const char16_t* kMachineKey = u"Software\\Nerin Systems\\Korvelan";

std::string Native(const CStringW& path) {
    return std::string(NerWideToUtf8(path).GetString());
}

// An empty file succeeds with empty bytes. After a read error the result is false, and bytes may
// hold the part read so far.
bool ReadAll(const std::string& path, std::string& bytes) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rbe"), &std::fclose);
    if (!f)
        return false;
    char buffer[65536];
    size_t n;
    bytes.clear();
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0)
        bytes.append(buffer, n);
    // fread returns 0 both at the end of the file and on an error, so the stream's error flag
    // tells a whole file from a cut one.
    return std::ferror(f.get()) == 0;
}

// The three files that come with a package.
std::vector<std::string> Companions(const std::string& path) {
    return {path + ".sig", path + ".version", path + ".version.sig"};
}

// Results of unlink are ignored, since some or all of the four files may not exist.
void DeleteWithCompanions(const std::string& path) {
    ::unlink(path.c_str());
    for (const std::string& other : Companions(path))
        ::unlink(other.c_str());
}

// Any status other than 200 is a failure, and body is left untouched then, so an error page is not
// stored as a package file.
bool Get(const CStringW& url, ICopyProgress* pProgress, CStringA& body, DWORD& eErr, CStringW& sErr) {
    NerHttpConnParams params;
    params.m_sUrl = url;
    NerHttpTxn txn;
    txn.m_sVerbA = "GET";
    txn.m_sUriA = "/";
    if (!NerHttpDoTxnAndClose(txn, params, pProgress, eErr, sErr))
        return false;
    if (txn.m_nStatus != 200) {
        CStringW text;
        text.Format(u"HTTP status %d", static_cast<int>(txn.m_nStatus));
        return NerFail(eErr, sErr, kBad, text);
    }
    body = txn.m_sRespBodyA;
    return true;
}

// A whole file: to a temporary beside it, synced, then renamed over the name; never executable.
bool WriteFile(const std::string& path, const CStringA& body, DWORD& eErr, CStringW& sErr) {
    const std::string temp = path + ".part";
    // The x mode makes fopen fail if the name exists, even as a symbolic link, so the bytes go
    // into a file created here. The unique_ptr skips fclose for a null pointer.
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(temp.c_str(), "wbxe"), &std::fclose);
    if (!f) {
        ::unlink(temp.c_str());
        // A .part file left by an interrupted run makes the first attempt fail; it is removed and
        // creation is tried once more.
        f.reset(std::fopen(temp.c_str(), "wbxe"));
    }
    if (!f)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"cannot create " + NerUtf8ToWide(temp.c_str()));
    const size_t length = static_cast<size_t>(body.GetLength());
    // Order matters: fflush hands the buffered bytes to the kernel before fsync can push them to
    // disk, and the mode is set before the rename, so the final name appears with complete content
    // and mode 0600.
    const bool ok = std::fwrite(body.GetString(), 1, length, f.get()) == length && std::fflush(f.get()) == 0 &&
                    ::fchmod(::fileno(f.get()), 0600) == 0 && ::fsync(::fileno(f.get())) == 0;
    f.reset();
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"cannot write " + NerUtf8ToWide(path.c_str()));
    }
    return true;
}

} // namespace

// KR_PLATFORM_ROOT is put in front of the fixed path: /tmp/t gives /tmp/t/var/lib/korvelan/update,
// and unset gives the path from the system root.
CStringW KrUpdateFolder() {
    const char* root = std::getenv("KR_PLATFORM_ROOT");
    return NerUtf8ToWide((std::string(root != nullptr ? root : "") + "/var/lib/korvelan/update").c_str());
}

// Reads all three files whole into memory. The key must be a PEM public key, and the signature
// file holds the raw signature bytes, checked over the SHA-256 digest of the data.
bool KrVerifyDetachedSignature(const CStringW& path, const CStringW& signaturePath, const CStringW& keyPath,
                               DWORD& eErr, CStringW& sErr) {
    std::string key, signature, data;
    if (!ReadAll(Native(keyPath), key))
        return NerFail(eErr, sErr, kBad, u"cannot read the update key " + keyPath);
    if (!ReadAll(Native(signaturePath), signature))
        return NerFail(eErr, sErr, kBad, u"no signature " + signaturePath);
    if (!ReadAll(Native(path), data))
        return NerFail(eErr, sErr, kBad, u"cannot read " + path);
    std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new_mem_buf(key.data(), static_cast<int>(key.size())), &BIO_free);
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> pkey(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    if (!pkey)
        return NerFail(eErr, sErr, kBad, u"the update key is no public key: " + keyPath);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1)
        return NerFail(eErr, sErr, kBad, u"cannot start the signature check");
    const int verdict = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                         signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                                         data.size());
    // EVP_DigestVerify returns 1 for a match, 0 for a mismatch and possibly a negative value for
    // other errors, so a plain test for non-zero would accept an error.
    if (verdict != 1)
        return NerFail(eErr, sErr, kBad, u"bad signature: " + path);
    return true;
}

bool KrVerifyUpdateFile(const KrUpdateDownload& d, const CStringW& path, int32_t fileVersion[3], DWORD& eErr,
                        CStringW& sErr) {
    // Both signatures are checked before the version text is parsed, so the numbers used below
    // come from signed content.
    if (!KrVerifyDetachedSignature(path, path + u".sig", d.m_sPublicKeyPath, eErr, sErr))
        return false;
    if (!KrVerifyDetachedSignature(path + u".version", path + u".version.sig", d.m_sPublicKeyPath, eErr, sErr))
        return false;
    std::string text;
    int v[3] = {0, 0, 0};
    // Three numbers are required: "10.8" yields two and is refused, while text after the third
    // number is ignored.
    if (!ReadAll(Native(path + u".version"), text) || std::sscanf(text.c_str(), "%d.%d.%d", &v[0], &v[1], &v[2]) != 3)
        return NerFail(eErr, sErr, kBad, u"cannot get file version: " + path);
    for (int i = 0; i < 3; ++i)
        fileVersion[i] = v[i];
    // A correctly signed but different release is refused here: a file saying 10.8.3 fails when
    // the site offers 10.8.4. Force skips this comparison alone; the signatures are still
    // required. fileVersion is already filled when this fails.
    if (!d.m_bForce && (v[0] != d.m_siteVersion[0] || v[1] != d.m_siteVersion[1] || v[2] != d.m_siteVersion[2])) {
        CStringW line;
        line.Format(u"Downloaded file has wrong version: %d.%d.%d, the site offers %d.%d.%d", v[0], v[1], v[2],
                    static_cast<int>(d.m_siteVersion[0]), static_cast<int>(d.m_siteVersion[1]),
                    static_cast<int>(d.m_siteVersion[2]));
        return NerFail(eErr, sErr, kBad, line);
    }
    return true;
}

// installerPath stays empty unless every step succeeds.
bool KrDownloadAndVerifyUpdate(const KrUpdateDownload& d, ICopyProgress* pProgress, CStringW& installerPath,
                               DWORD& eErr, CStringW& sErr) {
    installerPath.Empty();
    if (d.m_sUrl.Left(8).CompareNoCase(u"https://") != 0)
        return NerFail(eErr, sErr, kBad, u"AutoUpdate: the download URL is not https: " + d.m_sUrl);
    CStringW name = d.m_sUrl;
    const int query = name.Find(u"?");
    if (query >= 0)
        name = name.Left(query);
    name = name.Mid(name.ReverseFind(u'/') + 1);
    // The name has no slash by now; refusing "." and ".." as well keeps the target path inside the
    // update folder.
    if (name.IsEmpty() || name == u"." || name == u"..")
        return NerFail(eErr, sErr, kBad, u"AutoUpdate: no file name in " + d.m_sUrl);
    const std::string folder = Native(d.m_sFolder);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    struct stat st {};
    // The error code of create_directories is not needed, because this test decides. lstat does
    // not follow links, so a symbolic link in the folder's place is refused, and mode 0700 closes
    // the folder to other users.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::chmod(folder.c_str(), 0700) != 0)
        return NerFail(eErr, sErr, kNerErrKindGeneral, u"AutoUpdate: cannot make the update folder " + d.m_sFolder);
    const std::string path = folder + "/" + Native(name);
    // Files of an earlier download go first, so an old signature or version file cannot end up
    // beside a new installer.
    DeleteWithCompanions(path);
    const std::vector<std::pair<CStringW, std::string>> files = {
        {d.m_sUrl, path},
        {d.m_sUrl + u".sig", path + ".sig"},
        {d.m_sUrl + u".version", path + ".version"},
        {d.m_sUrl + u".version.sig", path + ".version.sig"},
    };
    for (const auto& [url, target] : files) {
        CStringA body;
        DWORD eGet = 0;
        CStringW sGet;
        if (!Get(url, pProgress, body, eGet, sGet) || !WriteFile(target, body, eGet, sGet)) {
            // One failed file discards the whole set, including those already written.
            DeleteWithCompanions(path);
            return NerFail(eErr, sErr, eGet, u"AutoUpdate: cannot download " + url + u": " + sGet);
        }
    }
    int32_t version[3] = {0, 0, 0};
    if (!KrVerifyUpdateFile(d, NerUtf8ToWide(path.c_str()), version, eErr, sErr)) {
        DeleteWithCompanions(path);
        sErr = u"AutoUpdate: " + sErr;
        return false;
    }
    installerPath = NerUtf8ToWide(path.c_str());
    // Recorded last, after the signatures and version have passed, so a reader is not pointed at a
    // download still in progress.
    NerRegWriteString(installerPath, HKEY_LOCAL_MACHINE, kMachineKey, u"ServerAutoUpdateInstall");
    return true;
}

CStringW KrServerUpdateKeyPath() {
    CStringW path;
    NerRegReadString(path, HKEY_LOCAL_MACHINE, kMachineKey, u"ServerUpdatePublicKey");
    return path.IsEmpty() ? CStringW(u"/usr/share/korvelan/update-key.pem") : path;
}

KrUpdatePassResult KrServerUpdatePass(int64_t now, int32_t intervalMinutes, ICopyProgress* pProgress) {
    KrUpdatePassResult result;
    bool on = true;
    {
        // The model lock is held just long enough to copy the setting, not during the network work
        // below.
        KrServerContext& server = KrServer();
        CNerLockGuard guard(&server.m_model.GetLock());
        on = server.m_model.m_Settings.m_bCheckNewVersion;
    }
    if (!on)
        return result;
    NerRegWriteDword(1, HKEY_LOCAL_MACHINE, kMachineKey, u"ServerAutoUpdate");
    DWORD last = 0;
    NerRegReadDword(last, HKEY_LOCAL_MACHINE, kMachineKey, u"LastUpdateCheck");
    int64_t elapsed = now - static_cast<int64_t>(last);
    // A last check in the future means the clock was set back. Counting it as a full interval
    // makes the check due now rather than after the clock catches up.
    if (elapsed < 0)
        elapsed = static_cast<int64_t>(intervalMinutes) * 60;
    // Whole minutes are compared: with an interval of 60, 3599 seconds give 59 and return, 3600
    // give 60 and go on.
    if (elapsed / 60 < intervalMinutes)
        return result;
    // Stamped before the site is asked, so a failed check or download also waits a full interval
    // instead of repeating on the next pass.
    NerRegWriteDword(static_cast<DWORD>(now), HKEY_LOCAL_MACHINE, kMachineKey, u"LastUpdateCheck");
    CNerAutoUpdate update;
    update.m_sProductNameA = "KrServer";
    NerRegReadString(update.m_sCheckVersionUrl, HKEY_LOCAL_MACHINE, kMachineKey, u"CheckVersionUrl");
    const NerVersion4 own = NerVersion4Of(10, 8, 3); // the version KrServerVersionText shows
    update.m_request.m_version[0] = own.m_nMajor;
    update.m_request.m_version[1] = own.m_nMinor;
    update.m_request.m_version[2] = own.m_nRelease;
    update.m_request.m_sX = u"kr-server";
    DWORD test = 0, force = 0;
    NerRegReadDword(test, HKEY_LOCAL_MACHINE, kMachineKey, u"ServerAutoUpdateTest");
    NerRegReadDword(force, HKEY_LOCAL_MACHINE, kMachineKey, u"ServerAutoUpdateForce");
    if (update.m_sCheckVersionUrl.IsEmpty()) {
        result.message = u"AutoUpdate: no update URL is configured (CheckVersionUrl): no check";
        NerRegDeleteValue(HKEY_LOCAL_MACHINE, kMachineKey, u"ServerAutoUpdateInstall");
        return result;
    }
    result.checked = true;
    DWORD eErr = 0;
    CStringW sErr;
    // A failed query and an answer without an update both end here; an empty error text tells them
    // apart for the message.
    if (!update.GetVersionFromSite(test == 1, {}, eErr, sErr) || !update.m_bDoUpdate) {
        result.message = sErr.IsEmpty() ? CStringW(u"AutoUpdate: no update due") : sErr;
        NerRegDeleteValue(HKEY_LOCAL_MACHINE, kMachineKey, u"ServerAutoUpdateInstall");
        return result;
    }
    KrUpdateDownload d;
    d.m_sUrl = NerUtf8ToWide(update.m_sDownloadUrl);
    // The offered version travels with the download, to be compared with the signed version file.
    for (int i = 0; i < 3; ++i)
        d.m_siteVersion[i] = update.m_offeredVersion[i];
    d.m_sFolder = KrUpdateFolder();
    d.m_sPublicKeyPath = KrServerUpdateKeyPath();
    d.m_bForce = force != 0;
    CStringW path;
    if (!KrDownloadAndVerifyUpdate(d, pProgress, path, eErr, sErr)) {
        result.message = sErr;
        return result;
    }
    result.recorded = true;
    result.message = u"AutoUpdate: inform GUI about downloaded Installer via ServerAutoUpdateInstall: " + path;
    return result;
}

// Wakes far more often than it checks: the pass itself returns early, with an empty message and so
// no log line, until the interval is over.
bool KrServerUpdateMaintainer::ThreadFunc(DWORD& eErr, CStringW& sErr) {
    constexpr int32_t kIntervalMinutes = 60;
    for (;;) {
        DWORD eStop = 0;
        CStringW sStop;
        if (GetServerTreeRoot()->CheckStop(eStop, sStop))
            break;
        const KrUpdatePassResult pass =
            KrServerUpdatePass(static_cast<int64_t>(::time(nullptr)), kIntervalMinutes, GetServerTreeRoot());
        if (!pass.message.IsEmpty())
            Log(2, NerWideToUtf8(pass.message));
        if (!NerAcceptServerSleepSeconds(*this, 60, eErr, sErr))
            break;
    }
    // Both values are removed when the loop ends, so they do not outlast the running maintainer.
    NerRegDeleteValue(HKEY_LOCAL_MACHINE, kMachineKey, u"ServerAutoUpdate");
    NerRegDeleteValue(HKEY_LOCAL_MACHINE, kMachineKey, u"ServerAutoUpdateInstall");
    return true;
}

} // namespace NER
