// krfstool, the console program that works on any registered file system from the command line:
// an interactive shell over one connection, one-shot transfers and checks between any two file
// systems (get, put, copy, md, mv, rm, rmd, compare, replicate, timeshift), two local file
// commands, the developer test commands ("/test-...") and sequence files of file-system
// operations. Its entry (KrfstoolWMain) runs the program-wide start-up and then chooses by the
// first word; the exit code is the result of what ran.
//
// Every URL and shell line that it prints has its password masked (NerMaskUrlPasswords,
// portable/system/ner-secret-text.h), and every name that a listing or an information call hands out passes
// the layer's name check before it is appended to a local or a destination path.
//
// Threads: everything runs on the main thread; the file systems it connects are used there only.
#pragma once

#include <cstdint>

#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-array.h"
#include "portable/system/ner-cmdargs.h"
#include "portable/system/ner-secret-text.h"

namespace NER {

using KrfstoolWords = CNerArray<CStringW>;

constexpr const char* kKrfstoolVersion = "9.18.3.3";

// The program: the words after the program's path.
int KrfstoolWMain(const NerCmdLineArgs& args);

// The sink every connection of the program reports to: what a file system says at level 2 and
// below (a host key stored at the first connection to an SSH server, with its fingerprint; a
// server that was restarted) is printed as it comes, as krcli prints it; nothing ever stops.
ICopyProgress* KrfstoolProgress();

// --- the shell --------------------------------------------------------------------------------

struct KrfstoolCommand {
    const char16_t* name;
    int32_t id;
    int32_t needsConnection;
    int32_t argCount;
    const char16_t* help;
};
constexpr int kKrfstoolCommandCount = 20;
extern const KrfstoolCommand KrfstoolCommandTable[kKrfstoolCommandCount];

// The row's id of the word (any case), else -1.
int KrfstoolFindCommand(const CStringW& word);
// Connects fs (closing what it held) to words[0] with the user and password that follow:
// 0, -100 no URL, -1 no file system, -2 Connect failed, -4 SetRootDir failed.
int KrfstoolConnect(KrFileSysPtr& fs, const KrfstoolWords& words, CStringW& sErr);
// The shell over standard input; words are the start-up URL, user and password (may be empty).
int KrfstoolShell(const KrfstoolWords& words);
// "/test-upnp-discovery" and "/test-list-servers-lan" (devtests-upnp.cpp).
int KrfstoolTestUpnpDiscovery();
int KrfstoolTestListServersLan(const CStringW& userId);
// The shell's reading: prompt ">", one line of standard input without its line end; -1 at the end
// of input before the first character.
int KrfstoolReadLine(CStringW& line);

// The home folders of the server's accounts as the home tables of home:// and qhome://; the
// number of homes.
int KrfstoolFillHomes();

// --- one-shot commands ------------------------------------------------------------------------

// The URL's file system is the item's parent folder, the item is "/" + its name.
bool KrfstoolParseUrl(const CStringW& url, KrConnectInfo& conn, CStringW& sItemPath, CStringW& sErr);
// Connects at the item itself (a folder); sItemPath is still "/" + its name.
bool KrfstoolFindFileSys(const CStringW& url, KrFileSysPtr& fs, CStringW& sItemPath, DWORD& eErr,
                         CStringW& sErr);
// An absolute, normalised local path ("\" read as "/").
bool KrfstoolLocalFullPath(const CStringW& path, CStringW& sFull, CStringW& sErr);
void KrfstoolPrintRate(uint32_t nStart, uint32_t nEnd, LONGLONG nBytes);
// Milliseconds since the process started.
uint32_t KrfstoolTicks();
// A pause of the program's own, in milliseconds, or the shorter one (0 up to it) the tests give
// the variable; a longer one or one not a number is ignored.
uint32_t KrfstoolPauseMs(const char* variable, uint32_t ms);

int KrfstoolCmdGet(const KrfstoolWords& words);
int KrfstoolCmdWget(const KrfstoolWords& words);
int KrfstoolCmdPut(const KrfstoolWords& words);
int KrfstoolCmdCopy(const KrfstoolWords& words);
int KrfstoolCmdMd(const KrfstoolWords& words);
int KrfstoolCmdMv(const KrfstoolWords& words);
int KrfstoolCmdRm(const KrfstoolWords& words);
int KrfstoolCmdRmd(const KrfstoolWords& words);
int KrfstoolCmdCompare(const KrfstoolWords& words);
int KrfstoolCmdReplicate(const KrfstoolWords& words);
int KrfstoolCmdTimeshift(const KrfstoolWords& words);
// The one-shot command named by words[0] (any case); false when the word names none.
bool KrfstoolRunOneShot(const KrfstoolWords& words, int& rc);
// How to use the program: the shell's commands and the command line's, from the tables that run
// them; "/help" and the shell's "help" print it.
void KrfstoolPrintUsage();

// --- local file commands and developer commands ----------------------------------------------

int KrfstoolWriteFileBySize(const KrfstoolWords& argv);
int KrfstoolChangeFileNotTime(const KrfstoolWords& argv);
// argv[0] is the program, argv[1] the "/test-..." word.
int PerformTest(const KrfstoolWords& argv);
// "/test-ssl-common", "/test-cipher-probe" and "/test-ssl-session-reuse" (word) with their argv.
// The host list of "/test-ssl-common" is the setting KR_SSL_TEST_HOSTS when it is set.
int KrfstoolTlsTest(const CStringA& word, const KrfstoolWords& argv);
// "/test-fs-open-write", "/test-fs-list", "/test-krtp-upload", "/test-krtp-download" and
// "/test-krtp-sharing" (word); server, accounts, folders and passwords come from the
// environment (the list is at the top of devtests-krtp.cpp), none built in.
int KrfstoolKrtpTest(const CStringA& word);
// The environment variable's value, empty when it is not set.
CStringW KrfstoolEnvSetting(const char* name);

// --- sequence files ---------------------------------------------------------------------------

// The runtime's generator: state = state * 214013 + 2531011, value (state >> 16) & 0x7FFF.
class KrfstoolRand {
public:
    explicit KrfstoolRand(uint32_t seed) : m_state(seed) {}
    uint32_t Next() {
        m_state = m_state * 214013u + 2531011u;
        return (m_state >> 16) & 0x7FFFu;
    }

private:
    uint32_t m_state;
};
// count files "<pattern>-<j>" of size bytes each from the generator seeded with seed.
bool KrfstoolGenFiles(const CStringW& sPattern, uint64_t nSize, int32_t nCount, int32_t nSeed, DWORD& eErr,
                      CStringW& sErr);
// Splits a line into tokens; false for a quote left open.
bool KrfstoolSplitSequenceLine(const CStringW& line, KrfstoolWords& tokens);
bool PerformSequenceOp(const CStringW& line, KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr);
// The exit code of "/test-fs-sequence": 0, 1, 2 or 3.
int KrfstoolRunSequenceFile(const CStringW& sOperand);

// --- shared pieces ----------------------------------------------------------------------------

// The pins the command line gave ("/certpin=<SHA-256 of a TLS certificate>", "/hostkey=<SHA-256
// of an SSH host key>", anywhere among the words): every connection krfstool makes takes them
// over what a stored account holds. KrfstoolTakePins removes them from the words.
void KrfstoolTakePins(KrfstoolWords& words);
void KrfstoolApplyPins(KrConnectInfo& conn);

// A shell line as it may be shown: URLs masked, and the password word of "open" as "***".
CStringW KrfstoolMaskLine(const CStringW& line);
// The name as a listing or information call gave it, refused ("Refused name ...") unless it is one
// path component; the error text names it.
bool KrfstoolCheckName(const CStringW& name, DWORD& eErr, CStringW& sErr);
// The process's current folder ("/" separators).
bool KrfstoolGetCurrentFolder(CStringW& sFolder, DWORD& eErr, CStringW& sErr);
bool KrfstoolSetCurrentFolder(const CStringW& sFolder, DWORD& eErr, CStringW& sErr);
// A local item's modification time (Linux keeps no settable creation time), not following a link.
bool KrfstoolSetLocalModTime(const CStringW& path, int64_t nModTime, DWORD& eErr, CStringW& sErr);
// "%Y-%m-%d %H:%M:%S" in UTC, "-" for 0 (no time).
CStringW KrfstoolTimeText(int64_t t, bool bLocal = false);
// One decimal with B, KB, MB or GB, 1024-based.
CStringW KrfstoolSizeShort(LONGLONG n);
// Each wide character as one byte, "?" above 255.
CStringA KrfstoolNarrow(const CStringW& text);

} // namespace NER

using NER::KrfstoolWMain;
