// The folder options: comparison, description, the folder password and the Tic and Tix forms.
#include "krfilesys/core/KrFolderOptions.h"

#include "krfilesys/core/KrSecrets.h"
#include "portable/base/ner-base.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"
#include "portable/formats/ner-tix-object.h"

namespace NER {

namespace {

// The stored form: the repeatable variant of the versioned block, so the same password always
// gives the same text, 10 key-derivation rounds, padding field 64, file-name-safe Base64.
constexpr WORD kIterations = 10;
constexpr WORD kPadding = 64;

struct BoolField {
    char tag;        // Tic
    const char* key; // Tix
    const char* name;
    bool KrFolderOptions::*member;
};

// Fields 1 to 10 and 13 to 16 in field order.
constexpr BoolField kCompare[] = {
    {'A', "CompareCheckSums", "bCompareCheckSums", &KrFolderOptions::bCompareCheckSums},
    {'B', "CompareAttrs", "bCompareAttrs", &KrFolderOptions::bCompareAttrs},
    {'C', "CompareOwner", "bCompareOwner", &KrFolderOptions::bCompareOwner},
    {'D', "CompareACL", "bCompareACL", &KrFolderOptions::bCompareACL},
    {'E', "CompareExtAttrs", "bCompareExtAttrs", &KrFolderOptions::bCompareExtAttrs},
};
constexpr BoolField kSide[] = {
    {'n', "NoKrData", "bNoKrData", &KrFolderOptions::bNoKrData},
    {'f', "NoListDirTrustStateFile", "bTrustStateFile", &KrFolderOptions::bTrustStateFile},
    {'t', "UseTmpDestFile", "bUseTmpDestFile", &KrFolderOptions::bUseTmpDestFile},
    {'e', "EncryptFiles", "bEncryptFiles", &KrFolderOptions::bEncryptFiles},
    {'p', "EncryptPaths", "bEncryptPaths", &KrFolderOptions::bEncryptPaths},
};
constexpr BoolField kWriting[] = {
    {'1', "Compress", "bPreferCompressed", &KrFolderOptions::bPreferCompressed},
    {'2', "Uncompress", "bPreferUncompressed", &KrFolderOptions::bPreferUncompressed},
    {'3', "FatLike", "bFatLike", &KrFolderOptions::bFatLike},
    {'4', "UnmountOnDisconnect", "bUnMountOnDisconnect", &KrFolderOptions::bUnMountOnDisconnect},
};

template <class F>
void ForEachBool(F f) {
    for (const BoolField& b : kCompare)
        f(b);
    for (const BoolField& b : kSide)
        f(b);
    for (const BoolField& b : kWriting)
        f(b);
}

const BoolField* FindBool(char tag, const CStringA* key) {
    const BoolField* found = nullptr;
    ForEachBool([&](const BoolField& b) {
        if (found == nullptr && (key != nullptr ? *key == b.key : b.tag == tag))
            found = &b;
    });
    return found;
}

bool PassPhrase(CStringA& phrase, DWORD& eErr, CStringW& sErr) {
    CStringW wide;
    if (!KrGetFolderPassPhrase(wide, eErr, sErr)) {
        sErr.Insert(0, u"Cannot get the folder pass phrase: ");
        return false;
    }
    phrase = NerWideToUtf8(wide);
    return true;
}

bool PutTixBoolLine(CNerStream& s, const char* key, int nIndent, bool v, DWORD& eErr, CStringW& sErr) {
    return s.PutTixBool(key, nIndent, v, eErr, sErr) && s.PutChar('\n', eErr, sErr);
}

} // namespace

bool KrFolderOptions::Equals(const KrFolderOptions& o) const {
    bool same =
        sPasswdEncrd == o.sPasswdEncrd && nFilePerms == o.nFilePerms && nFolderPerms == o.nFolderPerms;
    ForEachBool([&](const BoolField& b) { same = same && this->*(b.member) == o.*(b.member); });
    return same;
}

CStringA KrFolderOptions::Describe() const {
    CStringA out;
    auto token = [&out](bool on, const char* text) {
        if (on)
            out += text;
    };
    token(bCompareCheckSums, "compare-checksum; ");
    token(bCompareAttrs, "compare-attrs; ");
    token(bCompareOwner, "compare-owner; ");
    token(bCompareACL, "compare-acl; ");
    token(bCompareExtAttrs, "compare-exy-attr; ");
    token(!bUseTmpDestFile, "no-temp-dest-file; ");
    token(bTrustStateFile, "no-scan-trust-state-file; ");
    token(bNoKrData, "no-kr-data; ");
    token(bEncryptFiles, "encrypt-files; ");
    token(bEncryptPaths, "encrypt-paths; ");
    token(bFatLike, "fat-like; ");
    token(bPreferCompressed, "prefer-compressed; ");
    token(bPreferUncompressed, "prefer-uncompressed; ");
    token(nFilePerms != kKrDefaultFilePerms, "file-perms; ");
    token(nFolderPerms != kKrDefaultFolderPerms, "folder-perms; ");
    return out;
}

CStringA KrFolderOptions::Differences(const KrFolderOptions& o) const {
    CStringA out;
    auto field = [&out](bool differs, const char* name) {
        if (differs) {
            out += name;
            out += "; ";
        }
    };
    for (const BoolField& b : kCompare)
        field(this->*(b.member) != o.*(b.member), b.name);
    for (const BoolField& b : kSide)
        field(this->*(b.member) != o.*(b.member), b.name);
    field(!(sPasswdEncrd == o.sPasswdEncrd), "sPasswdEncrd");
    for (const BoolField& b : kWriting)
        field(this->*(b.member) != o.*(b.member), b.name);
    field(nFilePerms != o.nFilePerms, "nFilePerms");
    field(nFolderPerms != o.nFolderPerms, "nFolderPerms");
    return out;
}

void KrFolderOptions::DropUnusedPassword() {
    if (!bEncryptFiles && !bEncryptPaths) {
        sPasswdEncrd.Empty();
        sPasswdPlain.Empty();
    }
}

bool KrFolderOptions::GetPassword(CStringA& sPlain, DWORD& eErr, CStringW& sErr) const {
    if (sPasswdEncrd.IsEmpty())
        return true;
    CStringA phrase;
    if (!PassPhrase(phrase, eErr, sErr))
        return false;
    CStringA plain;
    if (!NerDecryptBlobText(sPasswdEncrd, phrase, plain, eErr, sErr)) {
        eErr = kNerErrKindGeneral;
        return false;
    }
    sPlain = plain;
    return true;
}

bool KrFolderOptions::SetPassword(const CStringA& sPlain, DWORD& eErr, CStringW& sErr) {
    if (sPlain.IsEmpty()) {
        sPasswdEncrd.Empty();
        return true;
    }
    CStringA phrase;
    CStringA stored;
    if (!PassPhrase(phrase, eErr, sErr))
        return false;
    if (!NerEncryptBlobText(sPlain, phrase, true, kIterations, kPadding, true, stored)) {
        eErr = kNerErrKindGeneral;
        sErr = u"Cannot encrypt the folder password";
        return false;
    }
    sPasswdEncrd = stored;
    return true;
}

// ---- Tic ----------------------------------------------------------------------------------------

bool KrFolderOptions::PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const {
    CStringA stored = sPasswdEncrd;
    CStringA local;
    if (KrGetSavePasswordsLocalEncrd() && !sPasswdEncrd.IsEmpty()) {
        CStringA plain;
        CStringW why;
        DWORD e = 0;
        if (!GetPassword(plain, e, why))
            NerTrace(u"KrFolderOptions::PutTic: cannot get password\n");
        else if (!NerProtectData(plain, false, local, e, why))
            NerTrace(u"KrFolderOptions::PutTic: cannot protect password: %s\n", why);
        // Sealed for this user when that worked; otherwise the stored form stays, so the
        // password is not lost with the next load.
        if (!local.IsEmpty())
            stored.Empty();
    }
    auto put = [&](const BoolField& b) { return s.PutTicBool(b.tag, this->*(b.member), eErr, sErr); };
    bool ok = s.PutChar('[', eErr, sErr);
    for (const BoolField* b : {&kSide[2], &kSide[1], &kSide[0], &kSide[3], &kSide[4]})
        ok = ok && put(*b);
    ok = ok && s.PutChar('w', eErr, sErr) && s.PutTicStringA(stored, eErr, sErr) &&
         s.PutChar('W', eErr, sErr) && s.PutTicStringA(local, eErr, sErr);
    for (const BoolField& b : kWriting)
        ok = ok && put(b);
    ok = ok && s.PutTicUInt32('5', nFilePerms, eErr, sErr) && s.PutTicUInt32('6', nFolderPerms, eErr, sErr);
    for (const BoolField& b : kCompare)
        ok = ok && put(b);
    return ok && s.PutChar(']', eErr, sErr);
}

bool KrFolderOptions::GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    CStringA local;
    const bool read = NerReadTicRecord(s, eErr, sErr, [&](char tag) {
        if (const BoolField* f = FindBool(tag, nullptr))
            return NerTixRead(s.GetTicBool(tag, this->*(f->member), eErr, sErr));
        if (tag == 'w')
            return NerTixRead(s.GetTicStringA(tag, sPasswdEncrd, eErr, sErr));
        if (tag == 'W')
            return NerTixRead(s.GetTicStringA(tag, local, eErr, sErr));
        if (tag == '5')
            return NerTixRead(s.GetTicUInt32(tag, nFilePerms, eErr, sErr));
        if (tag == '6')
            return NerTixRead(s.GetTicUInt32(tag, nFolderPerms, eErr, sErr));
        return NerTixKey::Unknown;
    });
    if (!read)
        return false;
    if (!local.IsEmpty() && sPasswdEncrd.IsEmpty()) {
        CStringA plain;
        CStringW why;
        DWORD e = 0;
        if (!NerUnprotectData(local, plain, e, why)) {
            plain.Empty();
            NerTrace(u"KrFolderOptions::GetTic: cannot decrypt Local-Saved password\n");
        }
        if (!SetPassword(plain, e, why))
            NerTrace(u"KrFolderOptions::GetTic: cannot store the password: %s\n", why);
    }
    return true;
}

// ---- Tix ----------------------------------------------------------------------------------------

bool KrFolderOptions::PutTix(CNerStream& s, bool bAll, int nIndent, DWORD& eErr, CStringW& sErr) const {
    const KrFolderOptions defaults;
    auto boolLine = [&](const BoolField& b) {
        const bool v = this->*(b.member);
        return (!bAll && v == defaults.*(b.member)) || PutTixBoolLine(s, b.key, nIndent, v, eErr, sErr);
    };
    auto permLine = [&](const char* key, uint32_t v, uint32_t d) {
        return (!bAll && v == d) || s.PutTixUInt32Octal(key, nIndent, v, eErr, sErr);
    };
    bool ok = s.PutString("<FolderOptions>\n", eErr, sErr);
    for (const BoolField& b : kCompare)
        ok = ok && boolLine(b);
    for (const BoolField* b : {&kSide[2], &kSide[0], &kSide[1], &kSide[3], &kSide[4]})
        ok = ok && boolLine(*b);
    ok = ok && ((!bAll && sPasswdEncrd.IsEmpty()) ||
                s.PutTixStringA("EncryptionPassword", nIndent, sPasswdEncrd, eErr, sErr));
    for (const BoolField& b : kWriting)
        ok = ok && boolLine(b);
    ok = ok && permLine("NewFilePerms", nFilePerms, kKrDefaultFilePerms) &&
         permLine("NewFolderPerms", nFolderPerms, kKrDefaultFolderPerms);
    return ok && s.PutString("</FolderOptions>\n", eErr, sErr);
}

bool KrFolderOptions::GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    if (!s.GetTixObjectPrefix("FolderOptions", eErr, sErr))
        return false;
    for (;;) {
        CStringA key;
        bool quoted = false;
        if (!s.GetTixToken(key, quoted, eErr, sErr))
            return false;
        if (quoted) {
            eErr = kNerErrKindGeneral;
            sErr = u"string where token expected";
            return false;
        }
        if (key == "</FolderOptions>")
            break;
        if (key.IsEmpty()) {
            sErr = u"Unexpected EOF";
            continue;
        }
        bool ok;
        if (const BoolField* f = FindBool(0, &key))
            ok = s.GetTixBool(key, this->*(f->member), eErr, sErr);
        else if (key == "EncryptionPassword")
            ok = s.GetTixStringA(sPasswdEncrd, eErr, sErr);
        else if (key == "NewFilePerms")
            ok = s.GetTixUInt32Octal(nFilePerms, eErr, sErr);
        else if (key == "NewFolderPerms")
            ok = s.GetTixUInt32Octal(nFolderPerms, eErr, sErr);
        else
            ok = s.SkipTixValue(key, eErr, sErr);
        if (!ok)
            return false;
    }
    // A file may give the bare mode ("0644"): the word then gets its mark.
    for (uint32_t* perms : {&nFilePerms, &nFolderPerms})
        if (*perms != 0)
            *perms |= kKrPermsSet;
    return true;
}

} // namespace NER
