// The installation's identities and the connect-id rule.
#include "krfilesys/krtp/KrIdentities.h"

#include "krfilesys/krtp/KrMediator.h"
#include "portable/base/ner-chartraits.h"
#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-httptxn.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/net/ner-email.h"
#include "portable/system/ner-pathvars.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

// Holds the identity strings of this installation, makes device ids, checks and cleans connect
// ids, reports connection attempts and decodes discovery entries. KrReportConnection sends the
// three strings below as headers, so they need their values before the first report;
// KrGenerateDeviceId fills just its argument and does not set them. The checks and the sanitizers
// share KrIsConnectIdChar, so both follow one character rule. KrReportConnectionToMediator opens a
// connection, hands it to KrReportConnection and closes it.
CStringA g_sDeviceIdA;
CStringA g_sComputerIdA;
CStringA g_sDeviceDescrA;

// tm_year counts from 1900, so 2024 is 124 and 124 + 1900 - 2000 = 24. The computer "alpha" on 5
// March 2024 at 07:08:09 gives "S-alpha-240305_070809". Two ids made for one name within the same
// second are equal.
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
    // Comes first so that tab and newline are refused before the whitespace test at the end could
    // accept them.
    if (c < 0x20)
        return false;
    // Capitals do not pass, so a caller that wants to accept them must lower the text first.
    if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
        return true;
    if (c == u'-' || c == u'_' || c == u' ')
        return true;
    return NerIsSpace(c);
}

bool KrCheckConnectComputerId(const CStringW& sId, CStringW& sErr) {
    // Checks a lowered copy, so "Server1" passes although sId keeps its capital; the caller still
    // has to lower it for use. The error names the lowered character.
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
    // Without bMinLength an empty id passes, since the loop then has nothing to refuse.
    if (bMinLength && sId.GetLength() < 5) {
        sErr = u"UserID/Email is too short";
        return false;
    }
    for (int i = 0; i < sId.GetLength(); ++i) {
        // Tests the id as given, unlike the computer id check, so a capital letter is an error
        // here.
        if (!KrIsConnectIdChar(sId[i])) {
            sErr.Format(u"Korvelan Connect UserId cannot contain character '%c', it can be only a-z 0-9 _ - "
                        u"and the space",
                        sId[i]);
            return false;
        }
    }
    return true;
}

// Trims first because spaces are allowed characters and would survive the loop, and lowers before
// it because capitals would turn into '-'. " My.PC " becomes "my-pc". Different ids can end up
// equal, as "my.pc" and "my-pc" do, and an empty id stays empty, so the result may still fail
// KrCheckConnectComputerId.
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
    // Writes back only on a change, so an id that is already in order is left untouched.
    if (!(back == sIdA))
        sIdA = back;
}

bool KrIsEmailAddress(const CStringA& sTextA) {
    // The position and the error text are required by the call and dropped here; callers learn
    // just yes or no.
    int pos = -1;
    DWORD eErr = 0;
    CStringW sErr;
    return NerCheckEmailAddress(sTextA, true, pos, eErr, sErr);
}

// ---- connection reports -------------------------------------------------------------------------

bool KrReportConnection(NerHttpConnection& conn, const KrConnectionReport& r, ICopyProgress* pProgress,
                        DWORD& eErr, CStringW& sErr) {
    NerHttpTxn txn;
    txn.m_sVerbA = "POST";
    txn.m_sUriA = "/report-conn";
    CStringA& h = txn.m_sReqHeadersA;
    NerAppendHeaderLine(h, "user", r.m_sFromUserA);
    NerAppendHeaderLine(h, "fr-device-id", g_sDeviceIdA);
    NerAppendHeaderLine(h, "fr-computer", g_sComputerIdA);
    NerAppendHeaderLine(h, "fr-device-descr", g_sDeviceDescrA);
    NerAppendHeaderLine(h, "to-user", r.m_sToUserA);
    NerAppendHeaderLine(h, "to-comp", r.m_sToComputerA);
    NerAppendHeaderLine(h, "to-ip-port", r.m_sToIpPortA);
    // A negative port means there is none to report, and the header is left out; 0 is still sent.
    if (r.m_nExtPort >= 0)
        h.AppendFormat("to-ext-int: %d\r\n", r.m_nExtPort);
    NerAppendHeaderLine(h, "fr-local-ip", r.m_sLocalAddrA);
    h.AppendFormat("txn-msec: %d\r\n", r.m_nTxnMsec);
    // The size goes with a success and the error text with a failure, so a report carries one or
    // the other.
    if (r.m_bSuccess) {
        NerAppendHeaderLine(h, "rc-conn", "1");
        h.AppendFormat("txn-size: %d\r\n", r.m_nTxnSize);
    } else {
        NerAppendHeaderLine(h, "rc-conn", "0");
        NerAppendHeaderLine(h, "error", NerWideToUtf8(r.m_sError));
    }
    // Shown before the request is sent, so the line appears even when sending then fails.
    if (pProgress != nullptr) {
        CStringW line;
        line.Format(u"+++ Reporting Test fr-user=%S to-user=%S to-comp=%S to-ipaddr-port=%S rc=%d err=%s",
                    r.m_sFromUserA, r.m_sToUserA, r.m_sToComputerA, r.m_sToIpPortA, r.m_bSuccess ? 1 : 0,
                    r.m_bSuccess ? CStringW() : r.m_sError);
        pProgress->Message(0, line);
    }
    // The result tells whether the report went through, not whether the reported connection
    // worked: a report of a failure returns true once it is delivered.
    return NerHttpRunTxn(txn, conn, eErr, sErr);
}

bool KrReportConnectionToMediator(const KrConnectionReport& report, ICopyProgress* pProgress, DWORD& eErr,
                                  CStringW& sErr) {
    KrMediatorSettings settings;
    DWORD eNone = 0;
    CStringW why;
    // Without mediator settings the report is skipped and counts as success. The reason goes to
    // the log through local variables, so the caller's eErr and sErr stay as they were.
    if (!KrGetMediatorSettings(settings, eNone, why)) {
        NerMainLog().Printf(u"KrReportConnection: report to %S skipped: %s\n", report.m_sToIpPortA,
                            why.GetString());
        return true;
    }
    NerHttpConnParams params;
    KrMediatorConnParams(settings, "/report-conn", CStringW(), CStringW(), params);
    NerHttpConnection conn;
    NerHttpTxn opened;
    if (!NerHttpConnectUrl(params, conn, opened, pProgress, eErr, sErr))
        return false;
    // The result is kept so that the connection is closed after a failed report too.
    const bool ok = KrReportConnection(conn, report, pProgress, eErr, sErr);
    conn.Close(true);
    return ok;
}

// ---- discovery entries --------------------------------------------------------------------------

KrDiscoServerEntry::KrDiscoServerEntry() = default;

// Copies member by member, so a field added to the class must be added here as well or assignment
// will silently drop it.
KrDiscoServerEntry& KrDiscoServerEntry::operator=(const KrDiscoServerEntry& o) {
    if (this == &o)
        return *this;
    m_sUserA = o.m_sUserA;
    m_sComputerNameA = o.m_sComputerNameA;
    m_sAddressA = o.m_sAddressA;
    m_nPort = o.m_nPort;
    m_nUdpPort = o.m_nUdpPort;
    m_bFlagR = o.m_bFlagR;
    m_nState = o.m_nState;
    m_sAddress2A = o.m_sAddress2A;
    m_nPort2 = o.m_nPort2;
    m_bFlagM = o.m_bFlagM;
    m_bActive = o.m_bActive;
    m_version = o.m_version;
    m_properties.Copy(o.m_properties);
    return *this;
}

// Reads '[' and then tagged values in whatever order they come, until ']'. A member whose tag is
// missing keeps its earlier value, and a failure leaves those already read changed, so decode into
// a fresh entry. No tag fills m_version or m_properties.
bool KrDiscoServerEntry::GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    if (!s.GetTicPrefix('[', eErr, sErr))
        return false;
    for (;;) {
        BYTE b = 0;
        if (!s.GetCharNoEof(b, eErr, sErr))
            return false;
        const char tag = static_cast<char>(b);
        if (tag == ']')
            return true;
        bool ok;
        // Tags are case-sensitive: 'u' is the user and 'U' the UDP port.
        switch (tag) {
        case 'u':
            ok = s.GetTicStringA(tag, m_sUserA, eErr, sErr);
            break;
        case 'n':
            ok = s.GetTicStringA(tag, m_sComputerNameA, eErr, sErr);
            break;
        case 'e':
            ok = s.GetTicStringA(tag, m_sAddressA, eErr, sErr);
            break;
        case 'q':
            ok = s.GetTicInt32(tag, m_nPort, eErr, sErr);
            break;
        case 'U':
            ok = s.GetTicInt32(tag, m_nUdpPort, eErr, sErr);
            break;
        case 'R':
            ok = s.GetTicBool(tag, m_bFlagR, eErr, sErr);
            break;
        case 's':
            ok = s.GetTicInt32(tag, m_nState, eErr, sErr);
            break;
        case 'i':
            ok = s.GetTicStringA(tag, m_sAddress2A, eErr, sErr);
            break;
        case 'P':
            ok = s.GetTicInt32(tag, m_nPort2, eErr, sErr);
            break;
        case 'm':
            ok = s.GetTicBool(tag, m_bFlagM, eErr, sErr);
            break;
        case 'a':
            ok = s.GetTicBool(tag, m_bActive, eErr, sErr);
            break;
        default:
            // An unknown tag is skipped with its value, so an entry with additional fields still
            // decodes.
            ok = s.SkipTicValue(tag, eErr, sErr);
            break;
        }
        if (!ok)
            return false;
    }
}

// Address "a" with port 80, second address "b" with port 81 and UDP port 90 give "a:80[b:81] udp
// 90", with "[INACTIVE] " in front when m_bActive is false.
CStringW KrDiscoServerEntry::Describe() const {
    CStringW text;
    text.Format(u"%S:%d[%S:%d] udp %d", m_sAddressA, m_nPort, m_sAddress2A, m_nPort2, m_nUdpPort);
    if (!m_bActive)
        text.Insert(0, u"[INACTIVE] ");
    return text;
}

} // namespace NER
