// The connection record: passwords, its Tic and Tix forms, the dump and the differences.
#include "krfilesys/core/KrConnectInfo.h"

#include <string.h>

#include <atomic>

#include "krfilesys/core/KrSecrets.h"
#include "krfilesys/core/KrUrl.h"
#include "portable/base/ner-base.h"
#include "portable/net/ner-url.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-secret-text.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// The flags of the Tic form in the order they are written, with their letters and Tix keys.
struct FlagField {
    // Must differ from the other flags' letters and from the letters GetTic handles itself: GetTic
    // asks the flag tables first, so a letter used twice would be read as the flag. Case counts,
    // 'm' and 'M' are two flags.
    char tag;
    // The spelling in stored Tix text. It need not match the member, as "ShowNativeFiles" stands
    // for m_bImportExportNativeFiles; changing a key makes existing records lose that setting on
    // reading.
    const char* key;
    // A pointer to the member lets one table row serve the writers and the readers of both forms.
    bool KrConnectInfo::*member;
    // PutTix leaves out a flag with this value unless all are asked for, and GetTix does not touch
    // a flag whose key is missing. It therefore has to equal what a new KrConnectInfo starts with,
    // or the flag changes on a round trip.
    bool defaultValue;
};

// Tic order: a m M c, then (after "3") b t w z l n N o q L 8 9, and X at the end.
constexpr FlagField kTicFlagsFirst[] = {
    {'a', "ActiveMode", &KrConnectInfo::m_bActiveMode, false},
    {'m', "UseMDTM", &KrConnectInfo::m_bUseMDTM, false},
    {'M', "UseMLSD", &KrConnectInfo::m_bUseMLSD, true},
    {'c', "Utf8", &KrConnectInfo::m_bUtf8, true},
};
constexpr FlagField kTicFlagsSecond[] = {
    {'b', "BadCerts", &KrConnectInfo::m_bBadCerts, false},
    {'t', "ImplicitMode", &KrConnectInfo::m_bImplicitMode, false},
    {'w', "HostBasedAddr", &KrConnectInfo::m_bHostBasedAddr, true},
    {'z', "UseProxy", &KrConnectInfo::m_bUseProxy, true},
    {'l', "WinInet", &KrConnectInfo::m_bWinInet, false},
    {'n', "ReducedRedundancy", &KrConnectInfo::m_bReducedRedundancy, false},
    {'N', "InfrequentAccess", &KrConnectInfo::m_bInfrequentAccess, false},
    {'o', "ServerSideEncryption", &KrConnectInfo::m_bServerSideEncryption, false},
    {'q', "ShowNativeFiles", &KrConnectInfo::m_bImportExportNativeFiles, false},
    {'L', "UseLISTla", &KrConnectInfo::m_bUseListLA, false},
    {'8', "MoveLevelOnly", &KrConnectInfo::m_bMoveLevelOnly, false},
    {'9', "AwsUsGovCloud", &KrConnectInfo::m_bUsGovCloud, false},
};
// The pinned SSH host key; written behind every other value, and only when set.
constexpr char kTicHostKeyPin = 'h';
// The pinned TLS certificate; written behind the host key, and only when set.
constexpr char kTicCertPin = 'f';
// Clear data connections allowed over FTPS; written last, and only when set.
constexpr char kTicAllowClearData = 'C';

// Stands alone because PutTic writes it behind the e-mail and the user id key, away from both runs
// of flags.
constexpr FlagField kTicFlagLast = {'X', "DataConnSessionReuse", &KrConnectInfo::m_bDataConnSessionReuse,
                                    true};

// Null means the letter is no flag, which sends GetTic on to its text tags.
const FlagField* FindFlagByTag(char tag) {
    for (const FlagField& f : kTicFlagsFirst)
        if (f.tag == tag)
            return &f;
    for (const FlagField& f : kTicFlagsSecond)
        if (f.tag == tag)
            return &f;
    return tag == kTicFlagLast.tag ? &kTicFlagLast : nullptr;
}

// Keys are compared exactly, with their case. Null for a key that is no flag: GetTix then tries
// its other keys, while PutTix uses the result unchecked.
const FlagField* FindFlagByKey(const CStringA& key) {
    for (const FlagField& f : kTicFlagsFirst)
        if (key == f.key)
            return &f;
    for (const FlagField& f : kTicFlagsSecond)
        if (key == f.key)
            return &f;
    return key == kTicFlagLast.key ? &kTicFlagLast : nullptr;
}

// Puts the purpose in front of the reason and leaves eErr as KrGetMasterKey set it, so callers can
// pass both on.
bool MasterKey(CStringW& key, DWORD& eErr, CStringW& sErr) {
    if (KrGetMasterKey(key, eErr, sErr))
        return true;
    sErr.Insert(0, u"Cannot get the master key: ");
    return false;
}

bool PutTag(CNerStream& s, char tag, DWORD& eErr, CStringW& sErr) {
    return s.PutChar(static_cast<BYTE>(tag), eErr, sErr);
}

bool PutTicW(CNerStream& s, char tag, const CStringW& v, DWORD& eErr, CStringW& sErr) {
    return PutTag(s, tag, eErr, sErr) && s.PutTicStringW(v, eErr, sErr);
}

bool PutTicA(CNerStream& s, char tag, const CStringA& v, DWORD& eErr, CStringW& sErr) {
    return PutTag(s, tag, eErr, sErr) && s.PutTicStringA(v, eErr, sErr);
}

// Takes the half-open range [begin, end) and stops at the first write that fails, with the error
// of that write.
bool PutFlags(CNerStream& s, const KrConnectInfo& c, const FlagField* begin, const FlagField* end,
              DWORD& eErr, CStringW& sErr) {
    for (const FlagField* f = begin; f != end; ++f)
        if (!s.PutTicBool(f->tag, c.*(f->member), eErr, sErr))
            return false;
    return true;
}

bool PutTixFlagLine(CNerStream& s, const char* key, int nIndent, bool value, DWORD& eErr, CStringW& sErr) {
    return s.PutTixBool(key, nIndent, value, eErr, sErr) && s.PutChar('\n', eErr, sErr);
}

void AppendDiff(CStringA& out, const char* name, bool differs) {
    if (differs) {
        out += name;
        out += "; ";
    }
}

// Tells a set secret from an empty one without showing it.
const char* Hidden(const CStringA& secret) {
    return secret.IsEmpty() ? "" : "...";
}

} // namespace

// ---- passwords ---------------------------------------------------------------------------------

bool KrConnectInfo::DecryptPassword(CStringW& sPlain, CStringW& sErr) const {
    // No stored password is an empty password, not an error, and is answered before the master key
    // is asked for: records without a password work where no key can be had.
    if (m_sPasswordEncryptedA.IsEmpty()) {
        sPlain.Empty();
        return true;
    }
    CStringW key;
    DWORD eErr = 0;
    if (!MasterKey(key, eErr, sErr))
        return false;
    return KrDecryptStringW(m_sPasswordEncryptedA, key, sPlain, sErr);
}

CStringW KrConnectInfo::GetPasswordPlain() const {
    CStringW plain;
    CStringW sErr;
    // A password that cannot be opened comes back empty, just like one that was never set. A
    // caller that must tell the two apart uses DecryptPassword, as PutTic does before it chooses
    // which form to write.
    if (!DecryptPassword(plain, sErr)) {
        NerAssertReport("KrConnectInfo", __LINE__, 0, u"bDec", 1);
        return CStringW();
    }
    return plain;
}

// True when the stored, sealed text changed. False stands both for no change and for a failure to
// seal, and after a failure the earlier password is still in place. An empty password is stored as
// empty text and needs no master key.
bool KrConnectInfo::SetPasswordPlain(const CStringW& sPlain) {
    CStringA stored;
    if (!sPlain.IsEmpty()) {
        CStringW key;
        CStringW sErr;
        DWORD eErr = 0;
        if (!MasterKey(key, eErr, sErr) || !KrEncryptString(sPlain, key, stored, sErr)) {
            NerAssertReport("KrConnectInfo", __LINE__, 0, u"rc", 1);
            return false;
        }
    }
    const bool changed = !(stored == m_sPasswordEncryptedA);
    m_sPasswordEncryptedA = stored;
    return changed;
}

namespace {

// One count for the whole process, raised for each password cut out of a URL here, whether it was
// kept or dropped; atomic, so records may be read on several threads without a lock.
std::atomic<uint64_t> g_nUrlPasswordsTaken{0};

// One body for wide URLs and narrow keys. The text is changed in place and the cut password is let
// go unused, where TakePasswordFromUrl keeps it.
template <class S>
bool DropPassword(S& text) {
    S password;
    if (!NerCutUrlPassword(text, password))
        return false;
    g_nUrlPasswordsTaken.fetch_add(1);
    return true;
}

// explicit_bzero is not optimised away, as a memset of memory that is not read again may be. It
// counts bytes: eight characters are 16 bytes. ReleaseBuffer(0) then makes the text empty.
void Wipe(CStringW& text) {
    ::explicit_bzero(text.GetBuffer(), static_cast<size_t>(text.GetLength()) * sizeof(char16_t));
    text.ReleaseBuffer(0);
}

} // namespace

// Moves a password written inside the URL to the sealed field, replacing one already stored there.
// True means that the URL held one, even when it could not be sealed. GetTic and GetTix call this
// last, when the URL is final.
bool KrConnectInfo::TakePasswordFromUrl() {
    CStringW written;
    if (!NerCutUrlPassword(m_sUrl, written))
        return false;
    g_nUrlPasswordsTaken.fetch_add(1);
    // What the URL spells "p%40ss" is the password "p@ss".
    CStringW password = NerUrlDecodeUserInfo(written);
    // The escaped spelling is cleared as soon as the decoded one exists; that one is cleared below
    // on both outcomes.
    Wipe(written);
    CStringW key;
    CStringW sErr;
    DWORD eErr = 0;
    CStringA stored;
    // When sealing fails, the earlier stored password stays. m_sUrl can be logged here because the
    // password was cut from it above.
    if (MasterKey(key, eErr, sErr) && KrEncryptString(password, key, stored, sErr))
        m_sPasswordEncryptedA = stored;
    else
        NerMainLog().Printf(u"The password in the URL %s cannot be sealed and is dropped: %s\n", m_sUrl,
                            sErr);
    Wipe(password);
    return true;
}

bool KrDropUrlPassword(CStringW& sUrl) {
    return DropPassword(sUrl);
}

bool KrDropUrlPassword(CStringA& sKeyA) {
    return DropPassword(sKeyA);
}

uint64_t KrUrlPasswordsTaken() {
    return g_nUrlPasswordsTaken.load();
}

// The token is held plain in memory, unlike the password, and so is sealed anew for each write. An
// empty token gives empty text and asks for no master key.
bool KrConnectInfo::EncryptedToken(CStringA& sStored, DWORD& eErr, CStringW& sErr) const {
    sStored.Empty();
    if (m_sRefreshTokenA.IsEmpty())
        return true;
    CStringW key;
    if (!MasterKey(key, eErr, sErr))
        return false;
    // KrEncryptString reports a text only, so the kind of error is set here.
    if (!KrEncryptString(NerUtf8ToWide(m_sRefreshTokenA), key, sStored, sErr)) {
        eErr = kNerErrKindGeneral;
        return false;
    }
    return true;
}

// The old token goes first, so an empty stored text, or a missing master key, leaves the record
// without one.
bool KrConnectInfo::TokenFromStored(const CStringA& sStored, DWORD& eErr, CStringW& sErr) {
    m_sRefreshTokenA.Empty();
    if (sStored.IsEmpty())
        return true;
    CStringW key;
    if (!MasterKey(key, eErr, sErr))
        return false;
    CStringA plain;
    CStringW ignored;
    // A stored text that does not open under the master key is taken to be the token itself, in
    // plain form. That case is no error, hence the ignored reason.
    m_sRefreshTokenA = KrDecryptString(sStored, key, plain, ignored) ? plain : sStored;
    return true;
}

// ---- secure scheme -----------------------------------------------------------------------------

bool KrConnectInfo::IsSecure() const {
    return !m_sUrl.IsEmpty() && m_sUrl.Find(u"s://") >= 0;
}

// Keeps the URL's scheme and m_bSsl in step. Repeating a call changes nothing: a scheme that has
// its 's' gets no second one.
void KrConnectInfo::SetSecure(bool bSecure) {
    if (bSecure) {
        if (m_sUrl.Find(u"s://") < 0) {
            const int sep = m_sUrl.Find(u"://");
            if (sep >= 0)
                m_sUrl.Insert(sep, u"s");
            else
                NerAssertReport("KrConnectInfo", __LINE__, 0, u"FALSE", 1);
        }
        m_bSsl = true;
    } else {
        const int sep = m_sUrl.Find(u"s://");
        if (sep >= 0)
            m_sUrl.Delete(sep, 1);
        m_bSsl = false;
    }
}

// ---- Tic ----------------------------------------------------------------------------------------

bool KrConnectInfo::PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const {
    // Works on copies: the record is const, and sealing for the user below may empty them for this
    // write only.
    CStringA password = m_sPasswordEncryptedA;
    CStringA token;
    CStringA localPassword, localToken;
    // Without a master key a record with a token fails here, before anything has reached the
    // stream.
    if (!EncryptedToken(token, eErr, sErr))
        return false;
    if (KrGetSavePasswordsLocalEncrd()) {
        // Sealed for this user; a secret that cannot be sealed keeps its master-key form.
        CStringW plain;
        CStringW why;
        DWORD e = 0;
        // The password is opened with DecryptPassword, so one that cannot be opened keeps its
        // sealed form in the file instead of being replaced by an empty one.
        const bool passwordSealed =
            DecryptPassword(plain, why) && NerProtectData(plain, false, localPassword, e, why);
        const bool tokenSealed = NerProtectData(m_sRefreshTokenA, false, localToken, e, why);
        // One form of each secret is written and the other left empty, under its tag all the same.
        // GetTic turns to the locally sealed form only when the master-key form gave nothing.
        // Password and token are decided separately.
        if (passwordSealed)
            password.Empty();
        else
            localPassword.Empty();
        if (tokenSealed)
            token.Empty();
        else
            localToken.Empty();
        if (!passwordSealed || !tokenSealed)
            NerMainLog().Printf(u"KrConnectInfo::PutTic: cannot save locally encrypted for: %s: %s\n",
                                m_sUrl.GetString(), why.GetString());
    }
    // The chain stops at the first failed write, with its error in eErr and sErr. Of these tags
    // GetTic passes over 'r', the local path, and takes the URL from 'R'. The host key, the
    // certificate and 'C' appear only when set, so their absence has to mean "not set" to a
    // reader.
    return PutTag(s, '[', eErr, sErr) && PutTicW(s, 'r', KrUrlToLocalPath(m_sUrl), eErr, sErr) &&
           PutTicW(s, 'R', m_sUrl, eErr, sErr) && PutTicW(s, 'u', m_sUserID, eErr, sErr) &&
           PutTicA(s, 'j', password, eErr, sErr) && PutTicA(s, 'J', localPassword, eErr, sErr) &&
           PutTicW(s, 'k', m_sPvtKeyPath, eErr, sErr) &&
           PutFlags(s, *this, std::begin(kTicFlagsFirst), std::end(kTicFlagsFirst), eErr, sErr) &&
           PutTicW(s, '3', m_sAccessPolicy, eErr, sErr) &&
           PutFlags(s, *this, std::begin(kTicFlagsSecond), std::end(kTicFlagsSecond), eErr, sErr) &&
           PutTicA(s, 'H', token, eErr, sErr) && PutTicA(s, 'K', localToken, eErr, sErr) &&
           PutTicW(s, 'E', m_sUserEmail, eErr, sErr) && PutTicA(s, 'W', m_sUserIdKeyA, eErr, sErr) &&
           s.PutTicBool(kTicFlagLast.tag, m_bDataConnSessionReuse, eErr, sErr) &&
           (m_sHostKeyPinA.IsEmpty() || PutTicA(s, kTicHostKeyPin, m_sHostKeyPinA, eErr, sErr)) &&
           (m_sCertPinA.IsEmpty() || PutTicA(s, kTicCertPin, m_sCertPinA, eErr, sErr)) &&
           (!m_bAllowClearData || s.PutTicBool(kTicAllowClearData, true, eErr, sErr)) &&
           PutTag(s, ']', eErr, sErr);
}

// Fills the record from the stream. Fields whose tags are missing keep their values, so a caller
// wanting just what is stored passes a new record. After a failure the fields read so far stay
// changed.
bool KrConnectInfo::GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    if (!s.GetTicPrefix('[', eErr, sErr))
        return false;
    // These values are held back until the closing bracket, because which of them is used depends
    // on the others and the tags may come in any order.
    CStringW url;
    bool urlRead = false;
    CStringA localPassword, token, localToken, legacyToken;
    for (;;) {
        // The end of the stream before ']' is an error, so a record cut short is not taken for a
        // complete one.
        BYTE b = 0;
        if (!s.GetCharNoEof(b, eErr, sErr))
            return false;
        const char tag = static_cast<char>(b);
        if (tag == ']')
            break;
        bool ok = true;
        // Receives the value of tag '4', which is read to get past it and then dropped.
        bool ignored = false;
        // The flag tables come first, then the single letters. A letter known to neither is
        // skipped together with its value, so a record with additional tags still loads; 'r' takes
        // that way.
        if (const FlagField* f = FindFlagByTag(tag))
            ok = s.GetTicBool(tag, this->*(f->member), eErr, sErr);
        else if (tag == 'R')
            ok = urlRead = s.GetTicStringW(tag, url, eErr, sErr);
        else if (tag == 'u')
            ok = s.GetTicStringW(tag, m_sUserID, eErr, sErr);
        else if (tag == 'j')
            ok = s.GetTicStringA(tag, m_sPasswordEncryptedA, eErr, sErr);
        else if (tag == 'J')
            ok = s.GetTicStringA(tag, localPassword, eErr, sErr);
        else if (tag == 'k')
            ok = s.GetTicStringW(tag, m_sPvtKeyPath, eErr, sErr);
        else if (tag == '3')
            ok = s.GetTicStringW(tag, m_sAccessPolicy, eErr, sErr);
        else if (tag == 'H')
            ok = s.GetTicStringA(tag, token, eErr, sErr);
        else if (tag == 'K')
            ok = s.GetTicStringA(tag, localToken, eErr, sErr);
        else if (tag == 'E')
            ok = s.GetTicStringW(tag, m_sUserEmail, eErr, sErr);
        else if (tag == 'W')
            ok = s.GetTicStringA(tag, m_sUserIdKeyA, eErr, sErr);
        else if (tag == kTicHostKeyPin)
            ok = s.GetTicStringA(tag, m_sHostKeyPinA, eErr, sErr);
        else if (tag == kTicCertPin)
            ok = s.GetTicStringA(tag, m_sCertPinA, eErr, sErr);
        else if (tag == kTicAllowClearData)
            ok = s.GetTicBool(tag, m_bAllowClearData, eErr, sErr);
        else if (tag == 'G')
            ok = s.GetTicStringA(tag, legacyToken, eErr, sErr);
        else if (tag == '4')
            ok = s.GetTicBool(tag, ignored, eErr, sErr);
        else
            ok = s.SkipTicValue(tag, eErr, sErr);
        if (!ok)
            return false;
    }

    // A URL the record had before the call wins over the one in the stream.
    if (m_sUrl.IsEmpty() && urlRead)
        m_sUrl = url;
    CStringW rest;
    if (NerStripPrefixNoCase(m_sUrl, u"gdocs://", rest))
        m_sUrl = CStringW(u"gdrive://") + rest;
    // The password sealed for this user counts only when there is no master-key one. If it does
    // not open, for instance under another user, the record still loads, with an empty password
    // and a line in the log.
    if (!localPassword.IsEmpty() && m_sPasswordEncryptedA.IsEmpty()) {
        CStringW plain;
        CStringW why;
        DWORD e = 0;
        if (!NerUnprotectData(localPassword, plain, e, why)) {
            NerMainLog().Printf(u"KrConnectInfo::GetTic: cannot decrypt Local-Saved password for: %s\n",
                                m_sUrl.GetString());
            plain.Empty();
        }
        SetPasswordPlain(plain);
    }
    // The token's sources in order: 'H' under the master key, then 'G' for Dropbox URLs only, then
    // 'K' sealed for this user. TokenFromStored has to come first because it empties the token;
    // the later ones fill it only while it is empty.
    if (!TokenFromStored(token, eErr, sErr))
        return false;
    if (m_sRefreshTokenA.IsEmpty() && !legacyToken.IsEmpty() && m_sUrl.StartsWithNoCase(u"dropbox://"))
        m_sRefreshTokenA = legacyToken;
    if (!localToken.IsEmpty() && m_sRefreshTokenA.IsEmpty()) {
        CStringA plain;
        CStringW why;
        DWORD e = 0;
        if (NerUnprotectData(localToken, plain, e, why))
            m_sRefreshTokenA = plain;
        else
            NerMainLog().Printf(u"KrConnectInfo::GetTic: cannot decrypt Local-Saved RefreshToken for: %s\n",
                                m_sUrl.GetString());
    }
    // Comes after the stored passwords, so a password written in the URL replaces them.
    TakePasswordFromUrl();
    return true;
}

// ---- Tix ----------------------------------------------------------------------------------------

bool KrConnectInfo::PutTix(CNerStream& s, bool bAll, int nIndent, DWORD& eErr, CStringW& sErr) const {
    // This form has no locally sealed variant: password and token are written under the master
    // key, whatever KrGetSavePasswordsLocalEncrd says.
    CStringA token;
    if (!EncryptedToken(token, eErr, sErr))
        return false;
    // Without bAll an empty value is left out, which counts as success so that the chain below
    // goes on. The next two work alike, the flags against their default instead of emptiness.
    auto text = [&](const char* key, const CStringW& v) {
        return (!bAll && v.IsEmpty()) || s.PutTixStringW(key, nIndent, v, eErr, sErr);
    };
    auto narrow = [&](const char* key, const CStringA& v) {
        return (!bAll && v.IsEmpty()) || s.PutTixStringA(key, nIndent, v, eErr, sErr);
    };
    auto flag = [&](const FlagField& f) {
        const bool v = this->*(f.member);
        return (!bAll && v == f.defaultValue) || PutTixFlagLine(s, f.key, nIndent, v, eErr, sErr);
    };
    // The key must be in the flag tables: the pointer is used without a check, so a misspelt key
    // here would be a null dereference.
    auto flagByKey = [&](const char* key) { return flag(*FindFlagByKey(key)); };
    // GetTix goes by key, so the order here is free. The clear-data flag and the two pins are left
    // out when unset even with bAll.
    return s.PutString("<Connect>\n", eErr, sErr) && text("Url", m_sUrl) && text("UserID", m_sUserID) &&
           narrow("PasswordEncrypted", m_sPasswordEncryptedA) && text("PrivateKey", m_sPvtKeyPath) &&
           flagByKey("ActiveMode") && flagByKey("UseMDTM") && flagByKey("UseMLSD") && flagByKey("Utf8") &&
           text("AccessPolicy", m_sAccessPolicy) && flagByKey("BadCerts") && flagByKey("ImplicitMode") &&
           flagByKey("HostBasedAddr") && flagByKey("UseLISTla") && flagByKey("UseProxy") &&
           flagByKey("MoveLevelOnly") && flagByKey("WinInet") && flagByKey("ReducedRedundancy") &&
           flagByKey("InfrequentAccess") && flagByKey("ServerSideEncryption") &&
           flagByKey("ShowNativeFiles") && flagByKey("AwsUsGovCloud") && narrow("RefreshToken", token) &&
           text("UserEmail", m_sUserEmail) && narrow("UserIdKey", m_sUserIdKeyA) &&
           flagByKey("DataConnSessionReuse") &&
           (!m_bAllowClearData || PutTixFlagLine(s, "AllowClearData", nIndent, true, eErr, sErr)) &&
           (m_sHostKeyPinA.IsEmpty() || s.PutTixStringA("HostKeyPin", nIndent, m_sHostKeyPinA, eErr, sErr)) &&
           (m_sCertPinA.IsEmpty() || s.PutTixStringA("CertFingerprint", nIndent, m_sCertPinA, eErr, sErr)) &&
           s.PutString("</Connect>\n", eErr, sErr);
}

bool KrConnectInfo::GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    if (!s.GetTixObjectPrefix("Connect", eErr, sErr))
        return false;
    // PutTix writes neither a plain password nor an access token; both are accepted on reading and
    // sealed or adopted after the loop, once it is known what else the text holds.
    CStringW passwordPlain;
    bool passwordPlainGiven = false;
    CStringA accessToken;
    bool tokenGiven = false;
    CStringA token;
    for (;;) {
        CStringA key;
        bool quoted = false;
        if (!s.GetTixToken(key, quoted, eErr, sErr))
            return false;
        // Keys stand without quotes; a quoted text here means that keys and values are out of
        // step.
        if (quoted) {
            eErr = kNerErrKindGeneral;
            sErr = u"string where token expected";
            return false;
        }
        if (key == "</Connect>")
            break;
        bool ok = true;
        if (key.IsEmpty()) {
            sErr = u"Unexpected EOF";
            continue;
        }
        // Keys of neither the tables nor this list are skipped with their values. The double
        // assignments note that a value was really given, which an empty text alone would not
        // show.
        if (const FlagField* f = FindFlagByKey(key))
            ok = s.GetTixBool(key, this->*(f->member), eErr, sErr);
        else if (key == "Url")
            ok = s.GetTixStringW(m_sUrl, eErr, sErr);
        else if (key == "UserID")
            ok = s.GetTixStringW(m_sUserID, eErr, sErr);
        else if (key == "PasswordEncrypted")
            ok = s.GetTixStringA(m_sPasswordEncryptedA, eErr, sErr);
        else if (key == "PrivateKey")
            ok = s.GetTixStringW(m_sPvtKeyPath, eErr, sErr);
        else if (key == "AccessPolicy")
            ok = s.GetTixStringW(m_sAccessPolicy, eErr, sErr);
        else if (key == "RefreshToken")
            ok = tokenGiven = s.GetTixStringA(token, eErr, sErr);
        else if (key == "UserEmail")
            ok = s.GetTixStringW(m_sUserEmail, eErr, sErr);
        else if (key == "UserIdKey")
            ok = s.GetTixStringA(m_sUserIdKeyA, eErr, sErr);
        else if (key == "PasswordPlain")
            ok = passwordPlainGiven = s.GetTixStringW(passwordPlain, eErr, sErr);
        else if (key == "HostKeyPin")
            ok = s.GetTixStringA(m_sHostKeyPinA, eErr, sErr);
        else if (key == "CertFingerprint")
            ok = s.GetTixStringA(m_sCertPinA, eErr, sErr);
        else if (key == "AllowClearData")
            ok = s.GetTixBool(key, m_bAllowClearData, eErr, sErr);
        else if (key == "AccessToken")
            ok = s.GetTixStringA(accessToken, eErr, sErr);
        else
            ok = s.SkipTixValue(key, eErr, sErr);
        if (!ok)
            return false;
    }
    // The encrypted password wins over the plain one, whichever comes first in the text.
    if (passwordPlainGiven && m_sPasswordEncryptedA.IsEmpty())
        SetPasswordPlain(passwordPlain);
    // Asked only when the key was there: TokenFromStored begins by emptying the token, which would
    // lose the one the record already had. GetTic makes the call without this condition.
    if (tokenGiven && !TokenFromStored(token, eErr, sErr))
        return false;
    // For Dropbox URLs an access token stands in when no refresh token was found.
    if (m_sRefreshTokenA.IsEmpty() && !accessToken.IsEmpty() && m_sUrl.StartsWithNoCase(u"dropbox://"))
        m_sRefreshTokenA = accessToken;
    TakePasswordFromUrl();
    return true;
}

// ---- descriptions ------------------------------------------------------------------------------

CStringW KrConnectInfo::Dump(bool bShowStoredPassword) const {
    // Even when asked for, the password shown is the sealed text, not the plain one. The token is
    // only marked as present, and passwords in the URL are masked.
    const CStringA pass = bShowStoredPassword ? m_sPasswordEncryptedA : CStringA("...");
    CStringW out;
    out.Format(u"url=%s userid=%s userkey=%S pass=%S", NerMaskUrlPasswords(m_sUrl), m_sUserID, m_sUserIdKeyA,
               pass);
    if (!m_sRefreshTokenA.IsEmpty())
        out += u" RefreshToken=...";
    out.AppendFormat(u" ssl=%d utf8=%d bc=%d proxy=%d wi=%d cook=%d", m_bSsl ? 1 : 0, m_bUtf8 ? 1 : 0,
                     m_bBadCerts ? 1 : 0, m_bUseProxy ? 1 : 0, m_bWinInet ? 1 : 0,
                     m_RunOpts.m_bCookies ? 1 : 0);
    if (m_sUrl.StartsWith(u"file://"))
        out.AppendFormat(u" LockedFiles=%d", m_RunOpts.m_bCopyLockedFiles ? 1 : 0);
    else if (m_sUrl.StartsWith(u"ftp"))
        out.AppendFormat(
            u" Implicit=%d Active=%d MDTM=%d MLSD=%d ListLA=%d MoveLevelOnly=%d DataConnSessionReuse=%d",
            m_bImplicitMode ? 1 : 0, m_bActiveMode ? 1 : 0, m_bUseMDTM ? 1 : 0, m_bUseMLSD ? 1 : 0,
            m_bUseListLA ? 1 : 0, m_bMoveLevelOnly ? 1 : 0, m_bDataConnSessionReuse ? 1 : 0);
    else if (m_sUrl.StartsWith(u"s3"))
        out.AppendFormat(u" HostBased=%d AccessPolicy=%s ReducedRedundancy=%d m_bInfrequentAccess=%d "
                         u"ServerSideEncryption=%d m_bUsGovCloud=%d",
                         m_bHostBasedAddr ? 1 : 0, m_sAccessPolicy.GetString(), m_bReducedRedundancy ? 1 : 0,
                         m_bInfrequentAccess ? 1 : 0, m_bServerSideEncryption ? 1 : 0, m_bUsGovCloud ? 1 : 0);
    else if (m_sUrl.StartsWith(u"gdoc"))
        out.AppendFormat(u" m_bImportExportNativeFiles=%d", m_bImportExportNativeFiles ? 1 : 0);
    return out;
}

// Compares the same fields as KrConnectInfoDiff; a new field belongs in both, or a record would
// count as changed with nothing to show for it. The e-mail, m_bSsl and m_RunOpts are not compared.
// Passwords are compared in their sealed form, without the master key.
bool KrConnectInfo::IsSameAs(const KrConnectInfo& o) const {
    return m_sUrl == o.m_sUrl && m_sUserID == o.m_sUserID && m_sUserIdKeyA == o.m_sUserIdKeyA &&
           m_sPasswordEncryptedA == o.m_sPasswordEncryptedA && m_sRefreshTokenA == o.m_sRefreshTokenA &&
           m_bBadCerts == o.m_bBadCerts && m_bUseProxy == o.m_bUseProxy && m_bWinInet == o.m_bWinInet &&
           m_bUtf8 == o.m_bUtf8 && m_bHostBasedAddr == o.m_bHostBasedAddr &&
           m_bReducedRedundancy == o.m_bReducedRedundancy && m_bInfrequentAccess == o.m_bInfrequentAccess &&
           m_bServerSideEncryption == o.m_bServerSideEncryption && m_bUsGovCloud == o.m_bUsGovCloud &&
           m_sAccessPolicy == o.m_sAccessPolicy &&
           m_bImportExportNativeFiles == o.m_bImportExportNativeFiles &&
           m_bImplicitMode == o.m_bImplicitMode && m_bActiveMode == o.m_bActiveMode &&
           m_bUseMDTM == o.m_bUseMDTM && m_bUseMLSD == o.m_bUseMLSD && m_bUseListLA == o.m_bUseListLA &&
           m_bMoveLevelOnly == o.m_bMoveLevelOnly && m_bDataConnSessionReuse == o.m_bDataConnSessionReuse &&
           m_bAllowClearData == o.m_bAllowClearData && m_sPvtKeyPath == o.m_sPvtKeyPath &&
           m_sHostKeyPinA == o.m_sHostKeyPinA && m_sCertPinA == o.m_sCertPinA;
}

// One entry for each difference, empty when there is none. A new user id and a changed proxy flag
// give "UserId u1 -> u2; UseProxy; ": texts with both values, flags and a few texts by name only.
CStringA KrConnectInfoDiff(const KrConnectInfo& a, const KrConnectInfo& b) {
    CStringA out;
    auto change = [&out](const char* name, const CStringA& before, const CStringA& after) {
        if (before == after)
            return;
        out += name;
        out += " ";
        out += before;
        out += " -> ";
        out += after;
        out += "; ";
    };
    change("Url", NerWideToUtf8(a.m_sUrl), NerWideToUtf8(b.m_sUrl));
    change("UserId", NerWideToUtf8(a.m_sUserID), NerWideToUtf8(b.m_sUserID));
    change("UserKey", a.m_sUserIdKeyA, b.m_sUserIdKeyA);
    // A password set for the first time shows nothing before the arrow and "..." behind it; one
    // replaced by another shows "..." on both sides, so the entry itself is the sign of the
    // change.
    if (!(a.m_sPasswordEncryptedA == b.m_sPasswordEncryptedA))
        out.AppendFormat("Password %s -> %s; ", Hidden(a.m_sPasswordEncryptedA),
                         Hidden(b.m_sPasswordEncryptedA));
    if (!(a.m_sRefreshTokenA == b.m_sRefreshTokenA))
        out.AppendFormat("RefreshToken %s -> %s; ", Hidden(a.m_sRefreshTokenA), Hidden(b.m_sRefreshTokenA));
    AppendDiff(out, "BadCerts", a.m_bBadCerts != b.m_bBadCerts);
    AppendDiff(out, "UseProxy", a.m_bUseProxy != b.m_bUseProxy);
    AppendDiff(out, "WinInet", a.m_bWinInet != b.m_bWinInet);
    AppendDiff(out, "EncodeUTF8", a.m_bUtf8 != b.m_bUtf8);
    AppendDiff(out, "HostBasedAddr", a.m_bHostBasedAddr != b.m_bHostBasedAddr);
    AppendDiff(out, "ReducedRedundancy", a.m_bReducedRedundancy != b.m_bReducedRedundancy);
    AppendDiff(out, "InfrequentAccess", a.m_bInfrequentAccess != b.m_bInfrequentAccess);
    AppendDiff(out, "ServerSideEncryption", a.m_bServerSideEncryption != b.m_bServerSideEncryption);
    AppendDiff(out, "UsGovCloud", a.m_bUsGovCloud != b.m_bUsGovCloud);
    AppendDiff(out, "AccessPolicy", !(a.m_sAccessPolicy == b.m_sAccessPolicy));
    AppendDiff(out, "ImportExportNativeFiles", a.m_bImportExportNativeFiles != b.m_bImportExportNativeFiles);
    AppendDiff(out, "ImplicitMode", a.m_bImplicitMode != b.m_bImplicitMode);
    AppendDiff(out, "ActiveMode", a.m_bActiveMode != b.m_bActiveMode);
    AppendDiff(out, "UseMDTM", a.m_bUseMDTM != b.m_bUseMDTM);
    AppendDiff(out, "UseMLSD", a.m_bUseMLSD != b.m_bUseMLSD);
    AppendDiff(out, "UseListLA", a.m_bUseListLA != b.m_bUseListLA);
    AppendDiff(out, "MoveLevelOnly", a.m_bMoveLevelOnly != b.m_bMoveLevelOnly);
    AppendDiff(out, "DataConnSessionReuse", a.m_bDataConnSessionReuse != b.m_bDataConnSessionReuse);
    AppendDiff(out, "AllowClearData", a.m_bAllowClearData != b.m_bAllowClearData);
    AppendDiff(out, "PvtKeyPath", !(a.m_sPvtKeyPath == b.m_sPvtKeyPath));
    // The pins are shown in full, so that a changed server key or certificate can be told from the
    // text.
    change("HostKeyPin", a.m_sHostKeyPinA, b.m_sHostKeyPinA);
    change("CertFingerprint", a.m_sCertPinA, b.m_sCertPinA);
    return out;
}

} // namespace NER
