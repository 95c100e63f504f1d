// KrFolderOptions: the options of one synchronised folder (one side of a job): what the
// comparison looks at, how files are written on that side (through a temporary file, compressed
// or not, FAT-like, the permissions of new files and folders), whether the side keeps a _krdata_
// state folder or trusts its saved state, and whether file bodies and names are encrypted with a
// folder password. Every job side, folder bookmark and folder record of a server account holds
// one.
//
// Forms: the compact Tic record, the readable Tix object "FolderOptions" and a one-line
// description. The folder password is kept encrypted with the installation's folder pass phrase
// (KrSecrets.h) in memory and in both forms; with "SavePasswordsLocalEncrd" on, the Tic form
// carries it sealed with the current user's protected-data key instead. When it cannot be sealed
// (or its stored form cannot be decrypted) the record carries the stored form as with the switch
// off, so the password is never lost and never written in the clear.
//
// The permission words hold POSIX mode bits in their low bits and bit 31 as the mark that the
// word holds a value; 0 means no permissions are set.
//
// Threads: a plain value with no lock, owned by one holder; the switch is only read here.
#pragma once

#include <cstdint>

#include "portable/formats/ner-stream.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

constexpr uint32_t kKrPermsSet = 0x80000000u;
constexpr uint32_t kKrDefaultFilePerms = 0x800001A4u;   // 0644 with the mark
constexpr uint32_t kKrDefaultFolderPerms = 0x800001EDu; // 0755 with the mark

class KrFolderOptions {
public:
    bool bCompareCheckSums = false;
    bool bCompareAttrs = false;
    bool bCompareOwner = false;
    bool bCompareACL = false;
    bool bCompareExtAttrs = false;
    bool bNoKrData = false;
    bool bTrustStateFile = false;
    bool bUseTmpDestFile = true;
    bool bEncryptFiles = false;
    bool bEncryptPaths = false;
    // The encryption password in its stored (encrypted) form.
    CStringA sPasswdEncrd;
    // The clear password while an options editor needs it; never written, compared or described.
    CStringA sPasswdPlain;
    bool bPreferCompressed = false;
    bool bPreferUncompressed = false;
    bool bFatLike = false;
    bool bUnMountOnDisconnect = false;
    uint32_t nFilePerms = kKrDefaultFilePerms;
    uint32_t nFolderPerms = kKrDefaultFolderPerms;

    // Every field but sPasswdPlain (the stored password byte by byte).
    bool Equals(const KrFolderOptions& other) const;
    // A token for each field away from its usual value ("compare-checksum; " ...); empty when
    // all are usual.
    CStringA Describe() const;
    // The name of each field that differs, followed by "; ".
    CStringA Differences(const KrFolderOptions& other) const;
    // Empties both password fields when neither encryption switch is on.
    void DropUnusedPassword();

    // The clear password of the stored form into sPlain; an empty stored form is success with
    // sPlain as it was. False (kind 6) for a damaged stored form and for one made with another
    // pass phrase ("wrong decryption password"); sPlain then stays.
    bool GetPassword(CStringA& sPlain, DWORD& eErr, CStringW& sErr) const;
    // Encrypts the clear password into the stored form (empty for an empty one). False when the
    // pass phrase cannot be had; the stored form then stays.
    bool SetPassword(const CStringA& sPlain, DWORD& eErr, CStringW& sErr);

    bool PutTic(CNerStream& stream, DWORD& eErr, CStringW& sErr) const;
    // Fields whose tags are absent keep their values.
    bool GetTic(CNerStream& stream, DWORD& eErr, CStringW& sErr);
    bool PutTix(CNerStream& stream, bool bAll, int nIndent, DWORD& eErr, CStringW& sErr) const;
    bool GetTix(CNerStream& stream, DWORD& eErr, CStringW& sErr);
};

} // namespace NER

using NER::kKrDefaultFilePerms;
using NER::kKrDefaultFolderPerms;
using NER::kKrPermsSet;
using NER::KrFolderOptions;
