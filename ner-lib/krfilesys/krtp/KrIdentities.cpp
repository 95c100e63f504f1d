// The installation's identities and the connect-id rule.
#include "krfilesys/krtp/KrIdentities.h"

#include "portable/base/ner-chartraits.h"
#include "portable/net/ner-email.h"
#include "portable/system/ner-pathvars.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

CStringA g_sDeviceIdA;
CStringA g_sComputerIdA;
CStringA g_sDeviceDescrA;

CStringA KrFormatDeviceId(const CStringW& sComputerName, const struct tm& t) {
    CStringW id;
    id.Format(u"S-%s-%02d%02d%02d_%02d%02d%02d", sComputerName, t.tm_year + 1900 - 2000, t.tm_mon + 1,
              t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return NerWideToUtf8(id);
}

void KrGenerateDeviceId(CStringA& sDeviceIdA) {
    struct tm t = {};
    NerTimeToTm(static_cast<int64_t>(::time(nullptr)), &t);
    sDeviceIdA = KrFormatDeviceId(NerGetComputerName(), t);
}

bool KrIsConnectIdChar(char16_t c) {
    if (c < 0x20)
        return false;
    if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
        return true;
    if (c == u'-' || c == u'_' || c == u' ')
        return true;
    return NerIsSpace(c);
}

bool KrCheckConnectComputerId(const CStringW& sId, CStringW& sErr) {
    CStringW lower = sId;
    lower.MakeLower();
    if (lower.IsEmpty()) {
        sErr = u"Server ID cannot be empty";
        return false;
    }
    for (int i = 0; i < lower.GetLength(); ++i) {
        const char16_t c = lower[i];
        if (!KrIsConnectIdChar(c)) {
            sErr.Format(u"Korvelan Connect ComputerId cannot contain character '%c' (code %d)", c,
                        static_cast<int>(c));
            return false;
        }
    }
    return true;
}

bool KrCheckConnectUserId(const CStringW& sId, bool bMinLength, CStringW& sErr) {
    if (bMinLength && sId.GetLength() < 5) {
        sErr = u"UserID/Email is too short";
        return false;
    }
    for (int i = 0; i < sId.GetLength(); ++i) {
        if (!KrIsConnectIdChar(sId[i])) {
            sErr.Format(u"Korvelan Connect UserId cannot contain character '%c', it can be only a-z 0-9 _ -",
                        sId[i]);
            return false;
        }
    }
    return true;
}

void KrSanitizeConnectId(CStringW& sId) {
    sId.TrimRight();
    sId.TrimLeft();
    sId.MakeLower();
    for (int i = 0; i < sId.GetLength(); ++i) {
        if (!KrIsConnectIdChar(sId[i]))
            sId.SetAt(i, u'-');
    }
}

void KrSanitizeConnectIdA(CStringA& sIdA) {
    CStringW wide = NerUtf8ToWide(sIdA);
    KrSanitizeConnectId(wide);
    const CStringA back = NerWideToUtf8(wide);
    if (!(back == sIdA))
        sIdA = back;
}

bool KrIsEmailAddress(const CStringA& sTextA) {
    int pos = -1;
    DWORD eErr = 0;
    CStringW sErr;
    return NerCheckEmailAddress(sTextA, true, pos, eErr, sErr);
}

} // namespace NER
