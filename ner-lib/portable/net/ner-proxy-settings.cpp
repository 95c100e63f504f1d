// The proxy settings record, its Tix and Tic forms, and the sealed form of the settings records'
// passwords.
#include "portable/net/ner-proxy-settings.h"

#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "portable/formats/ner-tix-object.h"

namespace NER {

// ---- sealed passwords ---------------------------------------------------------------------------

bool NerSealSettingsPassword(const CStringA& plain, CStringA& stored, DWORD& eErr, CStringW& sErr) {
    // The current user's key, not the machine's: another account of the computer must not be
    // able to open what this one stored.
    return NerEncryptLocalSaved(plain, false, stored, eErr, sErr);
}

bool NerSealSettingsPassword(const CStringW& plain, CStringA& stored, DWORD& eErr, CStringW& sErr) {
    return NerSealSettingsPassword(NerWideToUtf8(plain), stored, eErr, sErr);
}

bool NerOpenSettingsPassword(const CStringA& stored, CStringA& plain) {
    DWORD eErr = 0;
    CStringW sErr;
    if (NerDecryptLocalSaved(stored, plain, eErr, sErr))
        return true;
    plain.Empty();
    NerMainLog().Printf(u"%s\n", sErr);
    return false;
}

bool NerOpenSettingsPassword(const CStringA& stored, CStringW& plain) {
    CStringA utf8;
    const bool ok = NerOpenSettingsPassword(stored, utf8);
    plain = NerUtf8ToWide(utf8);
    return ok;
}

// ---- the record ---------------------------------------------------------------------------------

bool NerProxySettings::operator==(const NerProxySettings& o) const {
    return m_bUseProxy_Auto == o.m_bUseProxy_Auto && m_bUseProxy_Manual == o.m_bUseProxy_Manual &&
           m_sHost == o.m_sHost && m_nPort == o.m_nPort && m_sUserId == o.m_sUserId &&
           m_sPasswd == o.m_sPasswd;
}

CStringW NerProxySettings::Dump() const {
    CStringW text;
    text.Format(u"m_bUseProxy_Auto=%d m_bUseProxy_Manual=%d m_sHost=%S m_nPort=%d m_sUserId=%S m_sPasswd=...",
                m_bUseProxy_Auto ? 1 : 0, m_bUseProxy_Manual ? 1 : 0, m_sHost, m_nPort, m_sUserId);
    return text;
}

// ---- Tix ----------------------------------------------------------------------------------------

bool NerProxySettings::PutTix(CNerStream& s, bool bWriteAll, int level, DWORD& eErr, CStringW& sErr) const {
    CStringA sealed;
    if (!NerSealSettingsPassword(m_sPasswd, sealed, eErr, sErr))
        return false;
    auto flag = [&](const char* key, bool value, bool omitted) {
        return (!bWriteAll && value == omitted) ||
               (s.PutTixBool(key, level, value, eErr, sErr) && s.PutChar('\n', eErr, sErr));
    };
    auto text = [&](const char* key, const CStringA& value) {
        return (!bWriteAll && value.IsEmpty()) || s.PutTixStringA(key, level, value, eErr, sErr);
    };
    return s.PutString("<ProxyServer>\n", eErr, sErr) && flag("UseWinInetProxy", m_bUseProxy_Auto, true) &&
           flag("UseProxyBelow", m_bUseProxy_Manual, false) && text("Host", m_sHost) &&
           ((!bWriteAll && m_nPort == 0) || s.PutTixInt32("Port", level, m_nPort, eErr, sErr)) &&
           text("UserID", m_sUserId) && text("Password", sealed) &&
           s.PutString("</ProxyServer>\n", eErr, sErr);
}

bool NerProxySettings::GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    if (!s.GetTixObjectPrefix("ProxyServer", eErr, sErr))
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
        if (key == "</ProxyServer>")
            return true;
        bool ok;
        if (key == "UseWinInetProxy") {
            ok = s.GetTixBool(key, m_bUseProxy_Auto, eErr, sErr);
        } else if (key == "UseProxyBelow") {
            ok = s.GetTixBool(key, m_bUseProxy_Manual, eErr, sErr);
        } else if (key == "Host") {
            ok = s.GetTixStringA(m_sHost, eErr, sErr);
        } else if (key == "Port") {
            ok = s.GetTixInt32(m_nPort, eErr, sErr);
        } else if (key == "UserID") {
            ok = s.GetTixStringA(m_sUserId, eErr, sErr);
        } else if (key == "Password") {
            CStringA stored;
            ok = s.GetTixStringA(stored, eErr, sErr);
            if (ok)
                NerOpenSettingsPassword(stored, m_sPasswd);
        } else {
            ok = s.SkipTixValue(key, eErr, sErr);
        }
        if (!ok)
            return false;
    }
}

// ---- Tic ----------------------------------------------------------------------------------------

bool NerProxySettings::PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const {
    CStringA sealed;
    if (!NerSealSettingsPassword(m_sPasswd, sealed, eErr, sErr))
        return false;
    return s.PutChar('[', eErr, sErr) && s.PutTicBool('a', m_bUseProxy_Manual, eErr, sErr) &&
           s.PutChar('b', eErr, sErr) && s.PutTicStringA(m_sHost, eErr, sErr) &&
           s.PutTicInt32('c', m_nPort, eErr, sErr) && s.PutChar('d', eErr, sErr) &&
           s.PutTicStringA(m_sUserId, eErr, sErr) && s.PutChar('e', eErr, sErr) &&
           s.PutTicStringA(sealed, eErr, sErr) && s.PutTicBool('f', m_bUseProxy_Auto, eErr, sErr) &&
           s.PutChar(']', eErr, sErr);
}

bool NerProxySettings::GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    return NerReadTicRecord(s, eErr, sErr, [&](char tag) {
        switch (tag) {
        case 'a':
            return NerTixRead(s.GetTicBool(tag, m_bUseProxy_Manual, eErr, sErr));
        case 'b':
            return NerTixRead(s.GetTicStringA(tag, m_sHost, eErr, sErr));
        case 'c':
            return NerTixRead(s.GetTicInt32(tag, m_nPort, eErr, sErr));
        case 'd':
            return NerTixRead(s.GetTicStringA(tag, m_sUserId, eErr, sErr));
        case 'e': {
            CStringA stored;
            if (!s.GetTicStringA(tag, stored, eErr, sErr))
                return NerTixKey::Failed;
            NerOpenSettingsPassword(stored, m_sPasswd);
            return NerTixKey::Done;
        }
        case 'f':
            return NerTixRead(s.GetTicBool(tag, m_bUseProxy_Auto, eErr, sErr));
        default:
            return NerTixKey::Unknown;
        }
    });
}

} // namespace NER
