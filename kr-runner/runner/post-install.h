// The post-install sequence: what the package's postinst (as root) runs as
// "kr-runner /install=<package file> [options]" once the files are in place. It sets up what
// needs root or the chosen runner form: the firewall table "inet korvelan", kr-server's unit and
// the local elevation account, the runner in one of three forms (the main program only, the
// local runner "kr-runner /lo-runner" started at log-on, or the runner as the user's service
// "korvelan-runner@<user>"; the job-server runner likewise with "/cc-runner"), and the machine
// values the main program, the runner and the update waiter read later.
//
// The machine values go to the machine hive (HKEY_LOCAL_MACHINE: the product key and the policy
// key). The user's part (the user's hive, the menu launchers, the desktop integration, the
// autostart launchers "korvelan.desktop" and "kr-runner.desktop", the start of the runner) runs
// as the user who started the install, the one pkexec or sudo names (PKEXEC_UID, SUDO_UID): in a
// child process that has given up root for that user's ids (setresuid), with the user's home, so
// nothing it writes reaches further than that user could. Run as root with neither variable, the
// installer is the system's: there is no user's part, and "UpdateDone" tells the update waiter
// what to start.
//
// The package file's signature is the package manager's to check: the step is logged as
// skipped. Every failure of the service or the local account ends the sequence with its text.
//
// Threads: the start-up thread; the sequence blocks it for the service waits (30 s at most
// each) and the user's part.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "portable/base/ner-string.h"
#include "portable/system/ner-cmdargs.h"

namespace NER {

// The autostart launchers of the desktop forms (the "Run" values "Korvelan" and "kr-runner").
constexpr const char16_t* kKrAutostartMain = u"korvelan.desktop";
constexpr const char16_t* kKrAutostartRunner = u"kr-runner.desktop";
constexpr const char16_t* kKrInstallBadArgText = u"/install: bad CL arg, bailing out: ";

// The sequence over the arguments after "/install=<path>"; false with the text to show.
bool KrPostInstallSequence(const CStringW& sInstallerPath, NerCmdLineArgs& args, CStringW& sErr);

// Runs part as the user uid: in this process when it is that user already, else in a child
// process that takes the user's ids for good (setgroups, setresgid, setresuid) with the user's
// home and session folder; the child's failure text comes back over a pipe.
// A user's session folder: /run/user/<uid>, below KR_PLATFORM_ROOT when that is set.
std::string KrUserSessionFolder(uint32_t uid);
bool KrRunAsUser(uint32_t uid, const std::function<bool(CStringW&)>& part, CStringW& sErr);

// The obscured installation record of the after-install and uninstall page addresses: each
// character's low byte inverted, then 'A' + its low four bits and 'A' + its high four bits.
CStringW KrObscureInstallRecord(const CStringW& record);
// The product page (e.g. "afterinstall.html") with "?aaa=" and the obscured record.
CStringW KrInstallPageAddress(const char16_t* page);

} // namespace NER

using NER::kKrAutostartMain;
using NER::kKrAutostartRunner;
using NER::kKrInstallBadArgText;
using NER::KrInstallPageAddress;
using NER::KrObscureInstallRecord;
using NER::KrPostInstallSequence;
using NER::KrRunAsUser;
using NER::KrUserSessionFolder;
