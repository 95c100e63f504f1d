// How the window programs hand work to other programs: a folder or file is opened with the
// opener (NerShellOpenWithDialog), and a program of this installation (krexplorer) is started
// with an argument vector and entries of its own in its environment, never through a shell.
// What a program is told in secret (a stored password) travels in its environment, which only
// its user and root can read, never in its arguments, which every user can read.
//
// The explorer is started at a connection (KrStartExplorerAt) with the connection's text in
// KR_CONN, which replaces any KR_CONN of the caller's own environment.
//
// The programs of the installation lie in the folder of the running program. Tests put a
// recording stand-in in place of the starter and a folder of their own in place of the
// program's, so that no real program opens.
//
// Threads: the UI thread, which alone sets the stand-in and the folder.
#pragma once

#include "krfilesys/core/KrFolderCoords.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-array.h"

namespace NER {

// The explorer's file name beside the running program and the variable it reads.
constexpr const char16_t* kKrExplorerProgramName = u"krexplorer";
constexpr const char16_t* kKrConnEnvVariable = u"KR_CONN";

// The two ways of starting; each returns false with the error text.
class IKrProgramStarter {
public:
    virtual ~IKrProgramStarter() = default;
    // Opens the path with the verb ("open").
    virtual bool Open(const CStringW& sPath, const char16_t* szVerb, CStringW& sErr) = 0;
    // Starts the program (a path) detached with the arguments after its name. The caller's
    // environment is passed on with each "NAME=value" of env in place of the caller's entry of
    // that name.
    virtual bool Start(const CStringW& sProgram, const CNerArray<CStringW>& args,
                       const CNerArray<CStringW>& env, CStringW& sErr) = 0;
};

// The starter in use: the stand-in when one is set, else the real one.
IKrProgramStarter& KrProgramStarter();
// Null puts the real starter back.
void KrSetProgramStarterForTesting(IKrProgramStarter* pStarter);

// Starts the explorer program (a path) at the connection, whose text goes in its KR_CONN entry.
// The main program's commands announce it with a bare "/conn=" as the one argument (bConnWord);
// the explorer's own New Window gives no argument at all.
bool KrStartExplorerAt(const CStringW& sExplorer, const KrConnOptsList& conn, bool bConnWord, CStringW& sErr);

// The path of the installation's program of that name: the running program's folder, "/" and
// the name.
CStringW KrCompanionProgramPath(const CStringW& sName);
// Empty puts the running program's folder back.
void KrSetCompanionFolderForTesting(const CStringW& sFolder);

} // namespace NER

using NER::IKrProgramStarter;
using NER::kKrConnEnvVariable;
using NER::kKrExplorerProgramName;
using NER::KrCompanionProgramPath;
using NER::KrProgramStarter;
using NER::KrSetCompanionFolderForTesting;
using NER::KrSetProgramStarterForTesting;
using NER::KrStartExplorerAt;
