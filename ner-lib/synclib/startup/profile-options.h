// The first use of the command line in every program's start: the leading profile options
// ("/profile=", "/ll=", "/lf=") are taken off, the process role is named from the word after
// them, the profile folder is decided and checked, the main log is pointed at it and the start
// banner with the command line is written. Also the command line as one line of text for logs
// and echoes, with every password-like switch value masked.
//
// The profile folder is "/profile=" when given, else the administrator's "ProfilePath" policy,
// else the portable "Profile" folder beside the program (when the program lies in a folder
// named x64 or x86 and that folder exists), else $XDG_CONFIG_HOME/korvelan (~/.config/korvelan),
// made 0700 when missing: it holds the job list, accounts, key files and logs.
//
// Threads: runs once on the start-up thread before other threads; g_sProfileFolder and the role
// are only read afterwards.
#pragma once

#include "portable/base/ner-string.h"
#include "portable/system/ner-cmdargs.h"
#include "platform/types.h"
#include "synclib/jobs/program-state.h"
#include "synclib/jobs/switches.h"

namespace NER {

// The profile folder decided here is the job list's g_sProfileFolder (synclib/jobs/program-state.h).
// The name the process logs under ("Korvelan", "krcli", "RunnerLocal", ...).
extern CStringW g_sProcessRole;

// The version the start banner names, and the same as the text the window programs show and
// write into the sync state.
constexpr int kKrVersion[4] = {10, 8, 3, 3};
constexpr const char* kKrVersionText = "10.8.3.3";

// One of the profile options that begin a command line ("/profile=", "/ll=", "/lf=", in any
// case).
bool KrIsProfileOption(const CStringW& sWord);

// Takes the leading profile options off the command line (the cursor then stands on the first
// other word), names the role, decides and checks the profile folder ("Profile folder '%s' does
// not exist", kind 17; "Profile folder '%s' cannot be file", kind 6), opens the main log there
// and writes the banner lines. False with the text of the failure.
bool KrParseProfileOptions(NerCmdLineArgs& cmdLine, const CStringW& sDefaultRole, DWORD& eErr,
                           CStringW& sErr);
// The word after the leading profile options from the cursor on (empty when there is none),
// without taking them off or deciding anything.
CStringW KrWordAfterProfileOptions(const NerCmdLineArgs& cmdLine);
// The profile folder when already decided, else the default one (portable or per user), stored.
bool KrGetProfileFolder(CStringW& sFolder, CStringW& sErr);
// The role a leading word names, or the default.
CStringW KrProcessRoleFor(const CStringW& sWord, const CStringW& sDefaultRole);

// The first step of a program that holds secrets (krcli, krfstool), once it has taken its
// arguments: no core dump of the process is ever written, and the value of every secret switch
// (KrIsSecretSwitch; not a "-" that asks for standard input) and the password of every URL in
// the arguments are overwritten in place with "*", so /proc/<pid>/cmdline never shows them.
void KrProtectProcessSecrets(int argc, char** argv);

// Every word of the command line (from the first, whatever the cursor) masked (KrMaskSecretArg,
// synclib/jobs/switches.h) and quoted when it
// holds a blank, each followed by one blank.
CStringW KrCmdLineForLog(const NerCmdLineArgs& cmdLine);
// The word in double quotes when it holds a blank.
CStringW KrQuoteArg(const CStringW& sArg);

// One secret line of the stream (standard input), without its line end; on a terminal the
// prompt goes to the standard error and nothing typed is echoed. False when the stream ends
// first. The bytes read are wiped once the value holds them.
bool KrReadSecretLine(int fd, const CStringA& sPrompt, CStringW& sValue);
// The values "-" of password-like switches replaced by lines read from the stream (standard
// input: echo off on a terminal), so a password never has to stand on the command line. False
// with a text when a line is missing.
bool KrReadSecretValues(NerCmdLineArgs& args, int fd, CStringW& sErr);

} // namespace NER

using NER::g_sProcessRole;
using NER::kKrVersion;
using NER::KrCmdLineForLog;
using NER::KrGetProfileFolder;
using NER::KrIsProfileOption;
using NER::KrParseProfileOptions;
using NER::KrProcessRoleFor;
using NER::KrProtectProcessSecrets;
using NER::KrQuoteArg;
using NER::KrReadSecretLine;
using NER::KrReadSecretValues;
using NER::KrWordAfterProfileOptions;
