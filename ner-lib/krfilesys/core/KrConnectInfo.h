// KrConnectInfo: one storage location's connection record. It holds the URL, the user's
// identity, the stored password, an OAuth refresh token, the protocol switches of the backends
// (FTP modes, S3 storage options, certificate and proxy handling) and the run-time options a job
// sets when it connects a side. Every file system carries one, a job side keeps one in its folder
// coordinates, every server account of the account store keeps one and bookmark files store one.
//
// It is written and read in the compact Tic form (job list, account store, bookmark files) and in
// the readable Tix object "Connect"; the letters and keys are stored formats and never change.
// The password is never held in the clear: the record keeps its encryption under the
// installation's master key (KrSecrets.h), and the refresh token is written in the same form. With
// "SavePasswordsLocalEncrd" on, the Tic form carries both sealed with the current user's
// protected-data key instead; when they cannot be sealed, the record carries the master-key form
// as with the switch off, so nothing is lost and nothing is written in the clear.
//
// New records accept only verified server certificates (m_bBadCerts off); the user may switch
// that on.
//
// A password is never kept in the URL either: the stored forms' readers and the makers of records
// from typed URLs move it into the sealed password (TakePasswordFromUrl).
//
// Threads: a plain value with no lock. Each thread works on its own copy; the only shared state
// read is the master key and the local-saving switch, and the count of passwords taken is atomic.
#pragma once

#include <cstdint>

#include "portable/formats/ner-stream.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// Run-time options of a connection; none is stored in the Tic or Tix form.
struct KrConnRunOpts {
    // The caller needs only the canonical URL: the local file system connects without volume
    // detection and without taking mapped drives.
    bool m_bLightConnect = false;
    // Read locked local files through a snapshot; the job sets it from its own option.
    bool m_bCopyLockedFiles = false;
    // The cookies switch of the HTTP-based backends.
    bool m_bCookies = true;
    // Set from a job option when a side connects.
    bool m_bJobOption = false;
    // Total seconds an internet file system retries a failed request; the job sets it.
    uint32_t m_nRetryTimeoutSec = 120;
    // Carried with the record; their users lie outside the record.
    uint32_t m_nCarriedSeconds = 90;
    bool m_bCarriedFlag = false;
    CStringA m_sCarriedTextA;
    // Cleared by the job each time it connects a side.
    bool m_bConnectFlag = false;
    // A person connects in a window and can be asked: an SSH server whose host key was never
    // stored is refused, with the key's fingerprint, instead of being trusted at first contact,
    // so that the window shows the fingerprint and stores the key only once it is accepted.
    bool m_bAskNewHostKey = false;
    // The job a connection serves, named by its profile and job name (empty outside a job): a
    // server that keeps sessions lets a new run of the job take over what an earlier run of it,
    // stopped or killed before it said goodbye, left there.
    CStringA m_sJobKeyA;
};

class KrConnectInfo {
public:
    KrConnectInfo() = default;
    KrConnectInfo(const KrConnectInfo&) = default;
    KrConnectInfo& operator=(const KrConnectInfo&) = default;
    virtual ~KrConnectInfo() = default;

    // One line describing the record; the stored (encrypted) password only with bShowStoredPassword,
    // the token never.
    virtual CStringW Dump(bool bShowStoredPassword) const;
    virtual bool PutTic(CNerStream& stream, DWORD& eErr, CStringW& sErr) const;
    virtual bool GetTic(CNerStream& stream, DWORD& eErr, CStringW& sErr);
    virtual bool PutTix(CNerStream& stream, bool bAll, int nIndent, DWORD& eErr, CStringW& sErr) const;
    virtual bool GetTix(CNerStream& stream, DWORD& eErr, CStringW& sErr);

    // The plain password; an empty text (and a report "bDec") when it cannot be decrypted.
    CStringW GetPasswordPlain() const;
    // The plain password, or false with the reason and no report.
    bool DecryptPassword(CStringW& sPlain, CStringW& sErr) const;
    // Stores the encryption of the password (empty for an empty one); true when the stored text
    // changed. On failure (report "rc") the stored text stays.
    bool SetPasswordPlain(const CStringW& sPlain);

    // Moves a password written into the URL ("sftp://bob:pw@host/x") into the sealed password,
    // which it replaces; the URL keeps the rest ("sftp://bob@host/x"). True when the URL held one.
    // A password that cannot be sealed (no master key) is dropped with a log line, never kept in
    // the clear. The readers of both stored forms call it, and so does every maker of a record
    // from a typed URL.
    bool TakePasswordFromUrl();

    // The URL contains "s://".
    bool IsSecure() const;
    // Inserts or removes the "s" before the first "://" and sets m_bSsl.
    void SetSecure(bool bSecure);

    // The members that say where and how to connect are equal (not the account's name and key,
    // the e-mail, display texts, m_bSsl and the run-time options).
    bool IsSameAs(const KrConnectInfo& other) const;

    CStringW m_sAcctName;
    CStringA m_sAcctKeyA;
    CStringW m_sUrl;
    CStringW m_sExtra;
    CStringW m_sUserID;
    CStringA m_sUserIdKeyA;
    CStringA m_sPasswordEncryptedA;
    CStringA m_sRefreshTokenA;
    CStringW m_sUserEmail;
    CStringW m_sDisplayName;
    CStringW m_sComment;
    bool m_bSsl = false;
    bool m_bBadCerts = false;
    bool m_bUseProxy = true;
    bool m_bWinInet = false;
    bool m_bUtf8 = true;
    bool m_bHostBasedAddr = true;
    bool m_bReducedRedundancy = false;
    bool m_bInfrequentAccess = false;
    bool m_bServerSideEncryption = false;
    bool m_bUsGovCloud = false;
    CStringW m_sAccessPolicy;
    bool m_bImportExportNativeFiles = false;
    bool m_bImplicitMode = false;
    bool m_bActiveMode = false;
    bool m_bUseMDTM = false;
    bool m_bUseMLSD = true;
    bool m_bUseListLA = false;
    bool m_bMoveLevelOnly = false;
    bool m_bDataConnSessionReuse = true;
    // An ftps:// side whose server refuses protected data connections goes on with clear ones
    // (the control connection stays protected); off, the connection fails.
    bool m_bAllowClearData = false;
    CStringW m_sPvtKeyPath;
    // The SSH server's pinned host key: its SHA-256 fingerprint as ssh-keygen -l prints it
    // ("SHA256:" and unpadded Base64); empty for none. Stored only when set, so records without
    // it keep their stored form.
    CStringA m_sHostKeyPinA;
    // The server certificate to accept over TLS although no trusted root issued it (kr-server
    // makes a self-signed one per installation): its SHA-256 fingerprint, hexadecimal pairs
    // joined by ":". Any other certificate is refused while it is set; empty: the usual check.
    // Stored only when set, so records without it keep their stored form.
    CStringA m_sCertPinA;
    KrConnRunOpts m_RunOpts;

private:
    // The stored form of the refresh token (master-key encryption); false when it cannot be made.
    bool EncryptedToken(CStringA& sStored, DWORD& eErr, CStringW& sErr) const;
    // The token from a stored value: its master-key decryption, or the value itself when it is
    // no such encryption (older files hold it in the clear). False when the master key is missing.
    bool TokenFromStored(const CStringA& sStored, DWORD& eErr, CStringW& sErr);
};

// Cuts the password out of a URL or of an account key made from one (NerCutUrlPassword), for the
// records that keep a URL beside a connection: the connection holds the password. True when there
// was one.
bool KrDropUrlPassword(CStringW& sUrl);
bool KrDropUrlPassword(CStringA& sKeyA);
// How many passwords were taken out of URLs in this process; a loader compares the count before
// and after to learn that the file it read held one in the clear.
uint64_t KrUrlPasswordsTaken();

// The differences between two records as "Name old -> new; " and "Name; " parts; empty when
// nothing differs. Secrets show as "..." (or nothing when empty).
CStringA KrConnectInfoDiff(const KrConnectInfo& oldInfo, const KrConnectInfo& newInfo);

} // namespace NER

using NER::KrConnectInfo;
using NER::KrConnectInfoDiff;
using NER::KrConnRunOpts;
using NER::KrDropUrlPassword;
using NER::KrUrlPasswordsTaken;
