// The main program's side of the update check: the request it prepares for the update site
// (KrPrepareVersionCheck, shared by the check in the background and the check by hand), and the
// check by hand behind Help -> Check for Updates and the program options' button, which tells
// the user the answer in one box and on Yes opens the download page.
//
// Where things live on Linux:
//   - the version files are installation settings with no built-in value (KrServiceDefault's
//     rows CheckVersionUrl and, for the test site that ServerAutoUpdateTest selects,
//     CheckVersionTestUrl): without the setting the request carries no URL and nothing is
//     asked;
//   - the product line is "ccrunner" while the machine policy EnterpriseRunnerConfig is set,
//     else "korvelan" (Linux has no server edition);
//   - the download page is an address from the update site's answer, so it is outside input:
//     only a web address (http or https) is opened, with the opener; anything else is refused
//     with the download's error box.
//
// Threads: KrPrepareVersionCheck on any thread that may read the job list's count (the update
// thread does); the check by hand and the download page on the UI thread only.
#pragma once

#include "portable/base/ner-string.h"
#include "platform-gui/api/win32.h"

namespace NER {

class CNerAutoUpdate;

// Fills the request record of a check the caller has made: the product line, the version file,
// the program version, the note "-----" and the number of jobs.
void KrPrepareVersionCheck(CNerAutoUpdate& update);

// The box that tells the user the answer of a check (bAnswered: the site's version file was
// read; else sErr says why not): its text, and in uType Yes and No with the warning icon for a
// failed request, the information icon otherwise.
CStringW KrVersionAnswerText(const CNerAutoUpdate& update, bool bAnswered, const CStringW& sErr, UINT& uType);

// Asks the update site now, with the wait cursor, and answers the user in one box; returns 0.
LRESULT KrCheckNewVersionNow(HWND hOwner);

// Opens the download page with the verb "open"; a failure, or an address that is not a web
// address, is shown as "Cannot start download: " and the reason with the error icon.
void KrOpenDownloadPage(HWND hOwner, const CStringW& sAddress);

} // namespace NER

using NER::KrCheckNewVersionNow;
using NER::KrOpenDownloadPage;
using NER::KrPrepareVersionCheck;
using NER::KrVersionAnswerText;
