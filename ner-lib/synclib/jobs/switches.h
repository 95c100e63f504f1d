// A job's options in their command-line form: the switch words that the command-line programs
// and the job server give ("/dir=rtol", "/exclude=*.tmp|*.bak", "/f1=/home/me/Documents"), one
// option per word, and the text of switches that a job's options are written back as.
//
// A word's name is the part before its first "=", its value what follows (empty without "=").
// Names are compared case-sensitively and whole. The yes-value of a word is true for the value
// "yes" (lower case) or an empty value, false for anything else. Numbers are read in decimal the
// way strtol reads them (leading blanks and a sign, up to the first other character; no digits
// give 0), kept within 32 bits. List values are split at every "|" (a "|" at the end adds no
// item; an empty value is one empty item). Texts that the options keep in 8 bits take the value
// narrowed by the string class (characters above 255 become "?"), except an account key, which
// the account store keeps in UTF-8. A refusal never quotes a secret value (KrMaskSecretArg).
//
// Side switches end in "1" (the left side) or "2" (the right side). The job-switch parser offers
// every word to the side parser of side 1, then of side 2, before its own table.
//
// Threads: plain functions over the caller's records; the caller owns them on its thread.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "synclib/engine/job-options.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/program-options.h"

namespace NER {

// The run kind that "/analyze" (1) and "/sync" (2) set; 0 no run.
enum KrSwitchRunKind : int32_t { KR_SWITCH_NO_RUN = 0, KR_SWITCH_ANALYZE = 1, KR_SWITCH_SYNC = 2 };

// Applies one side switch (name and value already split) to side 0 (left, suffix "1") or 1
// (right, suffix "2") of the options. False when the name is no side switch of that side, with
// "Bad Side option: " and the name in sErr; a switch that matched never refuses its value.
bool KrParseSideOption(const CStringW& sName, const CStringW& sValue, CJobOptions& options, int side,
                       CStringW& sErr);

// The side (0 left, 1 right) of a side switch's name, -1 for any other name; bLocation tells
// the switches that say where the side is ("/f", "/u", "/k", "/n") from those that set how it
// connects and what its folder does.
int KrSideSwitchSide(const CStringW& sName, bool& bLocation);

// Applies one job switch word to the options; "/override-locks" sets bOverrideLocks (a flag of
// the job of the list, not of its options) and "/analyze" and "/sync" the run kind. False when
// the word is refused, with its message in sErr ("Bad Option: " and the name for an unknown
// one); a refused word changes nothing, except the ranges a range-list switch read before its
// bad item.
bool KrParseJobSwitch(const CStringW& sWord, CJobOptions& options, bool& bOverrideLocks, int32_t& runKind,
                      CStringW& sErr);

// KrParseJobSwitch on a job of the list: its options and its override-locks flag.
bool KrParseJobOption(const CStringW& sWord, CSyncJobFromList& job, int32_t& runKind, CStringW& sErr);

// The switch text of the options, each switch followed by one blank, in a fixed order; the sides,
// "/balloon-msg" and "/override-locks" are not written. 8-bit text.
CStringA KrJobOptionsToCmdLineText(const CJobOptions& options);
// The filter part of that text.
CStringA KrFiltersToCmdLineText(const CJobFilters& filters);
// Every item of the mask in double quotes, joined by "|".
CStringW KrFileMaskToQuotedList(const CFileMask& mask);

// Applies one program switch word (a "/" word before the command word) to the options or to
// the process's run flags (synclib/jobs/run-flags.h). False when it is refused, with nothing
// changed: "bad option name: " and the word for a name that is no program switch, "bad option
// value: " and the word for a value of "/smtp-secure" or "/smtp-starttls" that is not "yes",
// "no" or empty.
bool KrParseProgramOption(const CStringW& sWord, ProgramOptions& options, CStringW& sErr);

// The names of every switch the parsers read, in their own spelling ("/trace", "/f1", "/utf8-2"),
// so that a usage text can be held against them.
void KrProgramSwitchNames(CNerList<CStringW>& names);
void KrJobSwitchNames(CNerList<CStringW>& names); // the side switches too
void KrSideSwitchNames(CNerList<CStringW>& names);

// A switch word whose value is a secret: "/" (or "-") and a name with "=", where the name holds
// "pass", "pwd", "secret" or "token", ends in "pin", begins with "otp", or is "encrypt-plain".
bool KrIsSecretSwitch(const CStringW& sWord);
// The word with a secret value replaced by "***"; every other word with the password of a URL in
// it masked (NerMaskUrlPasswords). Every text that quotes a word of the command line (an echo, a
// refusal, a log line) quotes it through this.
CStringW KrMaskSecretArg(const CStringW& sWord);

// ---- helpers the switch parsers share ------------------------------------------------------------

// Name and value of a switch word, split at the first "=".
void KrSplitSwitch(const CStringW& sWord, CStringW& sName, CStringW& sValue);
// True for "yes" and for an empty value.
bool KrSwitchYes(const CStringW& sValue);
// The value read as a decimal number after narrowing, as strtol reads it, kept within 32 bits.
int32_t KrSwitchNumber(const CStringW& sValue);
// The value narrowed by the string class.
CStringA KrSwitchNarrow(const CStringW& sValue);
// Appends each item of the "|" list to the mask unless an equal text is in it already.
void KrSwitchAppendList(const CStringW& sValue, CFileMask& mask);
// KrSwitchAppendList for a filter list of the switch sName, after every item has been found to
// be a filter entry the filters read; otherwise nothing is appended and sErr holds the rule that
// was not read with the form it takes ("name *.tmp").
bool KrSwitchAppendFilterList(const CStringW& sName, const CStringW& sValue, CFileMask& mask, CStringW& sErr);

} // namespace NER

using NER::KrFileMaskToQuotedList;
using NER::KrFiltersToCmdLineText;
using NER::KrIsSecretSwitch;
using NER::KrJobOptionsToCmdLineText;
using NER::KrJobSwitchNames;
using NER::KrMaskSecretArg;
using NER::KrParseJobOption;
using NER::KrParseJobSwitch;
using NER::KrParseProgramOption;
using NER::KrParseSideOption;
using NER::KrProgramSwitchNames;
using NER::KrSideSwitchNames;
using NER::KrSideSwitchSide;
using NER::KrSplitSwitch;
using NER::KrSwitchAppendFilterList;
using NER::KrSwitchAppendList;
using NER::KrSwitchNarrow;
using NER::KrSwitchNumber;
using NER::KrSwitchYes;
using enum NER::KrSwitchRunKind;
