// The identities of this installation that travel with every request of the own transfer
// protocol and of the online account: the device id (made once per installation and kept in the
// local server's settings), the computer id (the name under which this computer is known in the
// online account) and the device description; and the one character rule of user ids and
// computer ids with its checks and its sanitising, and the test that tells an e-mail address
// from a user id; the connection report by which a program tells the mediator how an attempt
// to reach a server went, and the server entry of the mediator's discovery reply.
//
// Threads: the three identity strings are written while the program starts (the file-system
// layer's start-up and the server settings' load), before request threads exist, and by the
// server setup on its one thread; every other thread only reads them. The functions keep no
// state of their own.
#pragma once

#include <cstdint>
#include <ctime>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-lock.h"
#include "portable/collections/ner-map.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-version.h"
#include "platform/types.h"

namespace NER {

// The process's identities, UTF-8.
extern CStringA g_sDeviceIdA;
extern CStringA g_sComputerIdA;
extern CStringA g_sDeviceDescrA;

// A new device id: "S-", the computer name, "-", the local date as YYMMDD, "_" and the local
// time as HHMMSS, made now.
void KrGenerateDeviceId(CStringA& sDeviceIdA);
// The same from a given name and broken-down local time.
CStringA KrFormatDeviceId(const CStringW& sComputerName, const struct tm& local);

// a-z, 0-9, "-", "_" and the blank; above the blank also the white space of the character
// tables (160, 8192-8203, 12288, 65279). Never a control character or an upper-case letter.
bool KrIsConnectIdChar(char16_t c);
// A computer id, checked in lower case: "Server ID cannot be empty", or "Korvelan Connect
// ComputerId cannot contain character '%c' (code %d)" for the first character outside the rule.
bool KrCheckConnectComputerId(const CStringW& sId, CStringW& sErr);
// A user id as typed: with bMinLength fewer than 5 characters is "UserID/Email is too short";
// the first character outside the rule fails with "Korvelan Connect UserId cannot contain
// character '%c', it can be only a-z 0-9 _ -".
bool KrCheckConnectUserId(const CStringW& sId, bool bMinLength, CStringW& sErr);
// Trims white space (control characters included) at both ends, lower-cases, and replaces every
// character outside the rule by "-"; the length does not change after the trim.
void KrSanitizeConnectId(CStringW& sId);
void KrSanitizeConnectIdA(CStringA& sIdA);

// The UTF-8 text is an e-mail address whose server name holds a dot.
bool KrIsEmailAddress(const CStringA& sTextA);

class ICopyProgress;
class NerHttpConnection;

// What one attempt to reach a server was, for the mediator's "/report-conn". Texts UTF-8 but
// the error. nExtPort below 0 sends no external port.
struct KrConnectionReport {
    CStringA m_sLocalAddrA;  // the caller's local address
    CStringA m_sFromUserA;   // the reporting user id
    CStringA m_sToUserA;     // the account of the server
    CStringA m_sToComputerA; // the server's computer id
    CStringA m_sToIpPortA;   // the address and port tried, "address:port"
    int32_t m_nExtPort = -1; // the server's external port
    bool m_bSuccess = false; // the server was reached
    CStringW m_sError;       // why not
    int32_t m_nTxnSize = 0;  // bytes of the test transfer
    int32_t m_nTxnMsec = 0;  // milliseconds
};

// Sends the report on the caller's open connection to the mediator, which stays open; first
// tells it to the sink at level 0 when there is one. A failure carries the HTTP client's kind
// and text.
bool KrReportConnection(NerHttpConnection& conn, const KrConnectionReport& report, ICopyProgress* pProgress,
                        DWORD& eErr, CStringW& sErr);
// The same on a connection of its own to the mediator of the installation settings. Without a
// configured mediator the report is skipped with a log line, and that is no failure.
bool KrReportConnectionToMediator(const KrConnectionReport& report, ICopyProgress* pProgress, DWORD& eErr,
                                  CStringW& sErr);

// One server of the mediator's discovery reply.
class KrDiscoServerEntry {
public:
    KrDiscoServerEntry();
    KrDiscoServerEntry(const KrDiscoServerEntry& other) { *this = other; }
    // Copies every value; each entry keeps a lock of its own.
    KrDiscoServerEntry& operator=(const KrDiscoServerEntry& other);

    // One "[" ... "]" object; fields of other names are skipped whole.
    bool GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr);
    // "address:port[second address:second port] udp <UDP port>", "[INACTIVE] " in front of an
    // inactive entry.
    CStringW Describe() const;

    CStringA m_sUserA;         // u
    CStringA m_sComputerNameA; // n
    CStringA m_sAddressA;      // e
    int32_t m_nPort = 0;       // q
    int32_t m_nUdpPort = 0;    // U
    bool m_bFlagR = false;     // R
    int32_t m_nState = -3;     // s
    CStringA m_sAddress2A;     // i
    int32_t m_nPort2 = 0;      // P
    bool m_bFlagM = false;     // m
    bool m_bActive = true;     // a
    NerVersion4 m_version;
    CNerMap<CStringA, CStringA> m_properties;
    mutable CNerCriticalSection m_lock;
};

} // namespace NER

using NER::g_sComputerIdA;
using NER::g_sDeviceDescrA;
using NER::g_sDeviceIdA;
using NER::KrCheckConnectComputerId;
using NER::KrCheckConnectUserId;
using NER::KrConnectionReport;
using NER::KrDiscoServerEntry;
using NER::KrFormatDeviceId;
using NER::KrGenerateDeviceId;
using NER::KrIsConnectIdChar;
using NER::KrIsEmailAddress;
using NER::KrReportConnection;
using NER::KrReportConnectionToMediator;
using NER::KrSanitizeConnectId;
using NER::KrSanitizeConnectIdA;
