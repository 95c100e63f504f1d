// The server's own update download: the package named by the update check, fetched over HTTPS
// from a server whose certificate verifies, into the update folder (0700), and accepted only
// when its detached signature verifies against the public key installed with the product. The
// version of a download comes from the version file beside it ("<package>.version", one line
// "a.b.c"), which must carry a good signature of its own: a Linux file has no version resource.
//
// Nothing downloaded is ever run or installed here: the system is installed by Debian packages,
// so a verified download is recorded (ServerAutoUpdateInstall in the machine hive) for the main
// program to offer. What fails verification is deleted, with its signature and version files.
// A forced update (ServerAutoUpdateForce) skips only the comparison of the versions, never a
// signature.
//
// Files beside the package URL: "<url>.sig" (the package's signature), "<url>.version" and
// "<url>.version.sig": RSA or EC signatures over SHA-256, as "openssl dgst -sha256 -sign" makes.
//
// Threads: one call at a time per update folder (the maintainer's thread).
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/net/ner-socket-server.h"
#include "platform/types.h"

namespace NER {

class ICopyProgress;

struct KrUpdateDownload {
    CStringW m_sUrl;           // the package, https only
    int32_t m_siteVersion[3] = {0, 0, 0};
    CStringW m_sFolder;        // where the download goes
    CStringW m_sPublicKeyPath; // the key installed with the product (PEM)
    bool m_bForce = false;
};

// The update folder: <platform root>/var/lib/korvelan/update.
CStringW KrUpdateFolder();

// The detached signature of the file verifies against the key (EVP_DigestVerify, SHA-256).
bool KrVerifyDetachedSignature(const CStringW& path, const CStringW& signaturePath, const CStringW& keyPath,
                               DWORD& eErr, CStringW& sErr);
// The downloaded package, its signature and its signed version file, and the version against
// the site's (unless forced); fileVersion gets the signed version.
bool KrVerifyUpdateFile(const KrUpdateDownload& d, const CStringW& path, int32_t fileVersion[3], DWORD& eErr,
                        CStringW& sErr);
// Downloads and verifies; on success the package's path is recorded and returned.
bool KrDownloadAndVerifyUpdate(const KrUpdateDownload& d, ICopyProgress* pProgress, CStringW& installerPath,
                               DWORD& eErr, CStringW& sErr);

// The maintainer "KrServer maintenance": once a minute it asks whether a check is due (the
// interval since LastUpdateCheck in the machine hive, 60 minutes), and when it is, runs the
// update check against the site of the machine setting CheckVersionUrl (none built in: no
// setting, no request) and downloads and verifies what the site offers. The settings
// CheckNewVersion switches it; ServerAutoUpdateTest (machine hive) makes the check verbose;
// InstallNewVersion is not acted upon: nothing is installed from here.
struct KrUpdatePassResult {
    bool checked = false;   // the site was asked
    bool recorded = false;  // a verified download was recorded
    CStringW message;
};
// One pass at the time given (seconds since 1970).
KrUpdatePassResult KrServerUpdatePass(int64_t now, int32_t intervalMinutes, ICopyProgress* pProgress);
// The public key the downloads must be signed with: the machine setting ServerUpdatePublicKey,
// else the key installed with the package.
CStringW KrServerUpdateKeyPath();

// The maintainer's thread, a member of the server tree without a port.
class KrServerUpdateMaintainer : public NerAcceptServer {
public:
    using NerAcceptServer::NerAcceptServer;
    bool ThreadFunc(DWORD& eErr, CStringW& sErr) override;
};

} // namespace NER

using NER::KrServerUpdateKeyPath;
using NER::KrServerUpdateMaintainer;
using NER::KrServerUpdatePass;
using NER::KrUpdatePassResult;
using NER::KrDownloadAndVerifyUpdate;
using NER::KrUpdateDownload;
using NER::KrUpdateFolder;
using NER::KrVerifyDetachedSignature;
using NER::KrVerifyUpdateFile;
