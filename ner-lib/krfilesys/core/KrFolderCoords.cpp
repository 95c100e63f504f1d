// Folder coordinates: the Tic and Tix forms, the account references, and the text forms of a
// connection handed between programs.
#include "krfilesys/core/KrFolderCoords.h"

#include "krfilesys/core/AccountManager.h"
#include "portable/base/ner-base.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"
#include "portable/formats/ner-tix-object.h"

namespace NER {

namespace {

bool Fail6(const CStringW& text, DWORD& eErr, CStringW& sErr) {
    eErr = kNerErrKindGeneral;
    sErr = text;
    return false;
}

// A record written into a string stream, as standard Base64.
template <class F>
CStringA ToText(F write) {
    CStringA bytes;
    CNerStreamPtr stream;
    NerOpenStringWriteStream(&bytes, stream);
    DWORD eErr = 0;
    CStringW sErr;
    if (!write(*stream, eErr, sErr) || !stream->Close(eErr, sErr)) {
        NerAssertReport("KrFolderCoords", __LINE__, 0, u"false", 1);
        return CStringA();
    }
    return NerBase64Encode(bytes, false);
}

template <class F>
bool FromText(const CStringA& sText, F read) {
    CStringA bytes;
    if (!NerBase64Decode(sText, bytes) || bytes.IsEmpty())
        return false;
    CNerStreamPtr stream;
    NerOpenStringReadStream(&bytes, stream);
    DWORD eErr = 0;
    CStringW sErr;
    return read(*stream, eErr, sErr);
}

} // namespace

void KrFolderCoords::DropUrlPasswords() {
    // The connection's reader moved its own password; the reference's URL and key made from such
    // a URL lose theirs, which the account's connection holds.
    KrDropUrlPassword(m_sAcctUrl);
    KrDropUrlPassword(m_sAcctKeyA);
}

// ---- Tic ----------------------------------------------------------------------------------------

bool KrFolderCoords::PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const {
    return s.PutChar('[', eErr, sErr) && s.PutChar('k', eErr, sErr) &&
           s.PutTicStringA(m_sAcctKeyA, eErr, sErr) && s.PutChar('u', eErr, sErr) &&
           s.PutTicStringW(m_sAcctUrl, eErr, sErr) && s.PutChar('m', eErr, sErr) &&
           s.PutTicStringW(m_sBmkName, eErr, sErr) && s.PutChar(']', eErr, sErr);
}

bool KrFolderCoords::GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    const bool read = NerReadTicRecord(s, eErr, sErr, [&](char tag) {
        switch (tag) {
        case 'k':
            return NerTixRead(s.GetTicStringA(tag, m_sAcctKeyA, eErr, sErr));
        case 'u':
            return NerTixRead(s.GetTicStringW(tag, m_sAcctUrl, eErr, sErr));
        case 'm':
            return NerTixRead(s.GetTicStringW(tag, m_sBmkName, eErr, sErr));
        // Older records carried the connection and some options inline.
        case 'd':
            return NerTixRead(m_Eff_Conn.GetTic(s, eErr, sErr));
        case 't':
            return NerTixRead(s.GetTicBool(tag, m_Eff_Opts.bUseTmpDestFile, eErr, sErr));
        case 'f':
            return NerTixRead(s.GetTicBool(tag, m_Eff_Opts.bTrustStateFile, eErr, sErr));
        case 'n':
            return NerTixRead(s.GetTicBool(tag, m_Eff_Opts.bNoKrData, eErr, sErr));
        case 'e':
            return NerTixRead(s.GetTicBool(tag, m_Eff_Opts.bEncryptFiles, eErr, sErr));
        case 'p':
            return NerTixRead(s.GetTicBool(tag, m_Eff_Opts.bEncryptPaths, eErr, sErr));
        case 'w':
            return NerTixRead(s.GetTicStringA(tag, m_Eff_Opts.sPasswdEncrd, eErr, sErr));
        default:
            return NerTixKey::Unknown;
        }
    });
    if (!read)
        return false;
    DropUrlPasswords();
    if (IsDirect()) {
        m_sAcctUrl = m_Eff_Conn.m_sUrl;
        if (!m_sAcctUrl.IsEmpty())
            KrAccounts().AddServerAccount(*this);
        return true;
    }
    if (!KrAccounts().LookupFolder(*this, eErr, sErr))
        NerTrace(u"KrFolderCoords::GetTic: cannot insert conn=%s err=%s\n", Dump(), sErr);
    return true;
}

// ---- Tix ----------------------------------------------------------------------------------------

bool KrFolderCoords::PutTix(CNerStream& s, bool bAll, int nIndent, DWORD& eErr, CStringW& sErr) const {
    auto narrow = [&](const char* key, const CStringA& v) {
        return (!bAll && v.IsEmpty()) || s.PutTixStringA(key, nIndent, v, eErr, sErr);
    };
    auto wide = [&](const char* key, const CStringW& v) {
        return (!bAll && v.IsEmpty()) || s.PutTixStringW(key, nIndent, v, eErr, sErr);
    };
    return s.PutString("<SideOptions>\n", eErr, sErr) && s.PutString("Conn = ", eErr, sErr) &&
           m_Eff_Conn.PutTix(s, bAll, nIndent + 1, eErr, sErr) && narrow("AcctKey", m_sAcctKeyA) &&
           wide("AcctUrl", m_sAcctUrl) && wide("Name", m_sBmkName) &&
           s.PutString("</SideOptions>\n", eErr, sErr);
}

bool KrFolderCoords::GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    if (!s.GetTixObjectPrefix("SideOptions", eErr, sErr))
        return false;
    for (;;) {
        CStringA key;
        bool quoted = false;
        if (!s.GetTixToken(key, quoted, eErr, sErr))
            return false;
        if (quoted)
            return Fail6(u"string where token expected", eErr, sErr);
        if (key == "</SideOptions>")
            break;
        if (key.IsEmpty()) {
            sErr = u"Unexpected EOF";
            continue;
        }
        bool ok;
        if (key == "Conn" || key == "Dir")
            ok = m_Eff_Conn.GetTix(s, eErr, sErr);
        else if (key == "AcctKey")
            ok = s.GetTixStringA(m_sAcctKeyA, eErr, sErr);
        else if (key == "AcctUrl")
            ok = s.GetTixStringW(m_sAcctUrl, eErr, sErr);
        else if (key == "Name")
            ok = s.GetTixStringW(m_sBmkName, eErr, sErr);
        else if (key == "UseTmpDestFile")
            ok = s.GetTixBool(key, m_Eff_Opts.bUseTmpDestFile, eErr, sErr);
        else if (key == "NoListDirTrustStateFile")
            ok = s.GetTixBool(key, m_Eff_Opts.bTrustStateFile, eErr, sErr);
        else if (key == "NoKrData")
            ok = s.GetTixBool(key, m_Eff_Opts.bNoKrData, eErr, sErr);
        else if (key == "EncryptFiles")
            ok = s.GetTixBool(key, m_Eff_Opts.bEncryptFiles, eErr, sErr);
        else if (key == "EncryptPaths")
            ok = s.GetTixBool(key, m_Eff_Opts.bEncryptPaths, eErr, sErr);
        else if (key == "EncryptionPassword")
            ok = s.GetTixStringA(m_Eff_Opts.sPasswdEncrd, eErr, sErr);
        else
            ok = s.SkipTixValue(key, eErr, sErr);
        if (!ok)
            return false;
    }
    DropUrlPasswords();
    if (m_sAcctKeyA.IsEmpty() && m_sAcctUrl.IsEmpty()) {
        m_sAcctUrl = m_Eff_Conn.m_sUrl;
        if (!m_sAcctUrl.IsEmpty())
            KrAccounts().AddServerAccount(*this);
    }
    return true;
}

// ---- accounts -----------------------------------------------------------------------------------

bool KrFolderCoords::ResolveAccount(DWORD& eErr, CStringW& sErr) {
    if (m_sAcctUrl.IsEmpty())
        return true;
    if (m_sAcctName.IsEmpty()) {
        CStringA finalKey;
        if (!KrAccounts().LookupAccountByKey(m_sAcctKeyA, finalKey, m_Eff_Conn))
            return Fail6(CStringW(u"Account not found by Key: ") + NerUtf8ToWide(m_sAcctKeyA), eErr, sErr);
    } else if (!KrAccounts().FindAccountByName(m_sAcctName, m_Eff_Conn)) {
        return Fail6(CStringW(u"Account not found by Name: ") + m_sAcctName, eErr, sErr);
    }
    m_Eff_Conn.m_sUrl = m_sAcctUrl;
    return true;
}

CStringW KrFolderCoords::GetEffectiveUrl() {
    DWORD eErr = 0;
    CStringW sErr;
    if (!ResolveAccount(eErr, sErr)) {
        NerAssertReport("KrFolderCoords", __LINE__, 0, u"ResolveAccount", 1);
        return CStringW();
    }
    return m_Eff_Conn.m_sUrl;
}

CStringW KrFolderCoords::Dump() const {
    CStringW out;
    out.Format(u"BmkName=%s m_sAcctKeyA=%S m_sAcctName=%s m_sAcctUrl=%s m_Eff_Conn=%s m_Eff_Opts=%S",
               m_sBmkName, m_sAcctKeyA, m_sAcctName, m_sAcctUrl, m_Eff_Conn.Dump(false),
               m_Eff_Opts.Describe());
    return out;
}

// ---- text forms ---------------------------------------------------------------------------------

CStringA KrConnectInfoToText(const KrConnectInfo& conn) {
    return ToText([&](CNerStream& s, DWORD& eErr, CStringW& sErr) { return conn.PutTic(s, eErr, sErr); });
}

bool KrConnectInfoFromText(const CStringA& sText, KrConnectInfo& conn) {
    return FromText(sText,
                    [&](CNerStream& s, DWORD& eErr, CStringW& sErr) { return conn.GetTic(s, eErr, sErr); });
}

CStringA KrConnOptsListToText(const KrConnOptsList& list) {
    return ToText([&](CNerStream& s, DWORD& eErr, CStringW& sErr) {
        bool ok = s.PutChar('[', eErr, sErr) && s.PutChar('c', eErr, sErr) &&
                  list.m_Conn.PutTic(s, eErr, sErr) && s.PutChar('o', eErr, sErr) &&
                  list.m_Opts.PutTic(s, eErr, sErr) && s.PutChar('l', eErr, sErr) &&
                  s.PutChar('<', eErr, sErr);
        for (POSITION pos = list.m_lstItems.GetHeadPosition(); ok && pos != nullptr;)
            ok = s.PutTicStringW(list.m_lstItems.GetNext(pos), eErr, sErr);
        return ok && s.PutChar('>', eErr, sErr) && s.PutChar(']', eErr, sErr);
    });
}

bool KrConnOptsListFromText(const CStringA& sText, KrConnOptsList& list) {
    return FromText(sText, [&](CNerStream& s, DWORD& eErr, CStringW& sErr) {
        return NerReadTicRecord(s, eErr, sErr, [&](char tag) {
            if (tag == 'c')
                return NerTixRead(list.m_Conn.GetTic(s, eErr, sErr));
            if (tag == 'o')
                return NerTixRead(list.m_Opts.GetTic(s, eErr, sErr));
            if (tag != 'l')
                return NerTixKey::Unknown;
            list.m_lstItems.RemoveAll();
            return NerTixRead(NerReadTicList(s, '<', '>', eErr, sErr, [&] {
                CStringW item;
                if (!s.GetTicStringW('l', item, eErr, sErr))
                    return false;
                list.m_lstItems.AddTail(item);
                return true;
            }));
        });
    });
}

CStringW KrConnOptsListToArgument(const KrConnOptsList& list) {
    return CStringW(u"/conn=") + NerUtf8ToWide(KrConnOptsListToText(list));
}

bool KrConnOptsListFromArgument(const CStringW& sArgument, KrConnOptsList& list) {
    CStringW text;
    if (!NerStripPrefixNoCase(sArgument, u"/conn=", text))
        return false;
    return KrConnOptsListFromText(NerWideToUtf8(text), list);
}

} // namespace NER
