// The stored forms of the program options (synclib/jobs/program-options.h), and their comparison,
// dump and default exclusion rules: the Tix object "ProgramOptions" of the readable job lists
// and of the registry value "ProgOptionsTix", the Tic record of the default job list and of the
// older options file.
//
// Tix: the two masks of the global filter, the mail server and the proxy are always written;
// every other key only when its member differs from a new record's (every key with bWriteAll).
// The reader reads over the values held, takes the keys in any order, skips keys it does not
// know, and does not carry the global filter's three flags nor the accounts pass phrase, which
// only the Tic form stores.
//
// Passwords are plain in memory. The Tix form stores the job server's password as "encrd:" and
// the text sealed with the current user's key (a clear value of an older file is read as it
// stands); the Tic form stores it and the accounts pass phrase sealed, without the mark. A sealed
// text that does not open (another computer or user) leaves its member empty with a log line,
// and the read goes on. A password that cannot be sealed fails the writer: nothing is stored in
// the clear, and no password is silently dropped.
//
// Threads: plain functions over the caller's record, on the thread that owns it.
#pragma once

#include "portable/base/ner-string.h"
#include "synclib/jobs/program-options.h"

namespace NER {

class CNerStream;

bool KrProgramOptionsPutTix(const ProgramOptions& o, CNerStream& s, bool bWriteAll, int level, DWORD& eErr,
                            CStringW& sErr);
bool KrProgramOptionsGetTix(ProgramOptions& o, CNerStream& s, DWORD& eErr, CStringW& sErr);
bool KrProgramOptionsPutTic(const ProgramOptions& o, CNerStream& s, DWORD& eErr, CStringW& sErr);
// At "]" the backslashes of the log folder and the compare program become "/"; the job server's
// password is taken only while the record holds none; the accounts pass phrase is always
// replaced (emptied when the record has none).
bool KrProgramOptionsGetTic(ProgramOptions& o, CNerStream& s, DWORD& eErr, CStringW& sErr);

// The options that change what the runs do: the version checks, the time warning, mail, local
// saving of passwords, logging, the retention figures, the automatic-run figures, the log folder
// (letter case counts), the proxy, the mail server and the global filter. Display settings, the
// compare program and the credentials play no part.
bool KrProgramOptionsEquals(const ProgramOptions& a, const ProgramOptions& b);
// A text for logs; no password and no credential of the job server in it.
CStringW KrProgramOptionsDump(const ProgramOptions& o);

// Appends "name *._krtmp" to the global excluded mask, and with bAll also "/System Volume
// Information", "Thumbs.db" and ".DS_Store", each only when that text is not there yet. True
// when a rule was appended.
bool KrAddDefaultExclusions(ProgramOptions& o, bool bAll);

} // namespace NER

using NER::KrAddDefaultExclusions;
using NER::KrProgramOptionsDump;
using NER::KrProgramOptionsEquals;
using NER::KrProgramOptionsGetTic;
using NER::KrProgramOptionsGetTix;
using NER::KrProgramOptionsPutTic;
using NER::KrProgramOptionsPutTix;
