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

} // namespace NER

using NER::KrDownloadAndVerifyUpdate;
using NER::KrUpdateDownload;
using NER::KrUpdateFolder;
using NER::KrVerifyDetachedSignature;
using NER::KrVerifyUpdateFile;
