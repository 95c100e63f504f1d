// The identities of this installation that travel with every request of the own transfer
// protocol and of the online account: the device id (made once per installation and kept in the
// local server's settings), the computer id (the name under which this computer is known in the
// online account) and the device description; and the one character rule of user ids and
// computer ids with its checks and its sanitising, and the test that tells an e-mail address
// from a user id.
//
// Threads: the three identity strings are written while the program starts (the file-system
// layer's start-up and the server settings' load), before request threads exist, and by the
// server setup on its one thread; every other thread only reads them. The functions keep no
// state of their own.
#pragma once

#include <ctime>

#include "portable/base/ner-string.h"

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

} // namespace NER

using NER::g_sComputerIdA;
using NER::g_sDeviceDescrA;
using NER::g_sDeviceIdA;
using NER::KrCheckConnectComputerId;
using NER::KrCheckConnectUserId;
using NER::KrFormatDeviceId;
using NER::KrGenerateDeviceId;
using NER::KrIsConnectIdChar;
using NER::KrIsEmailAddress;
using NER::KrSanitizeConnectId;
using NER::KrSanitizeConnectIdA;
