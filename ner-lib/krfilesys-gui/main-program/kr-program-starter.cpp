#include "krfilesys-gui/main-program/kr-program-starter.h"

#include <sys/types.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/spawn.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "windows/system/NerFile.h"

extern char** environ;

namespace NER {

namespace {

std::string Native(const CStringW& s) {
    const CStringA bytes = NerPathToNative(s);
    return std::string(bytes.GetString(), static_cast<size_t>(bytes.GetLength()));
}

// The name of a "NAME=value" entry with its "=".
std::string EntryName(const std::string& entry) {
    const size_t eq = entry.find('=');
    return eq == std::string::npos ? entry : entry.substr(0, eq + 1);
}

class CRealStarter : public IKrProgramStarter {
public:
    bool Open(const CStringW& sPath, const char16_t* szVerb, CStringW& sErr) override {
        return NerShellOpenWithDialog(sPath, szVerb, sErr);
    }
    bool Start(const CStringW& sProgram, const CNerArray<CStringW>& args, const CNerArray<CStringW>& env,
               CStringW& sErr) override {
        // The arguments are logged; the environment's values may be secrets and are not.
        NerMainLog().Printf(u"Start program: '%s' with %d arguments and %d environment entries\n", sProgram,
                            static_cast<int>(args.GetCount()), static_cast<int>(env.GetCount()));
        std::vector<std::string> argv{Native(sProgram)};
        for (size_t i = 0; i < args.GetCount(); ++i)
            argv.push_back(Native(args[i]));
        std::vector<std::string> given;
        for (size_t i = 0; i < env.GetCount(); ++i)
            given.push_back(Native(env[i]));
        std::vector<std::string> childEnv;
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
            const std::string entry(*e);
            bool replaced = false;
            for (const std::string& g : given)
                replaced = replaced || EntryName(g) == EntryName(entry);
            if (!replaced)
                childEnv.push_back(entry);
        }
        childEnv.insert(childEnv.end(), given.begin(), given.end());
        pid_t pid = -1;
        if (const int err = NerSpawnProgramAs(argv, &childEnv, nullptr, NerChildStdio{}, true, pid)) {
            NerSetLastErrno(err, NerErrnoObject::File);
            sErr = NerGetLastErrorText();
            return false;
        }
        return true;
    }
};

// Both set on the UI thread only.
IKrProgramStarter* g_pStandIn = nullptr;
CStringW g_sCompanionFolder;

} // namespace

IKrProgramStarter& KrProgramStarter() {
    static CRealStarter real;
    return g_pStandIn != nullptr ? *g_pStandIn : real;
}

void KrSetProgramStarterForTesting(IKrProgramStarter* pStarter) {
    g_pStandIn = pStarter;
}

bool KrStartExplorerAt(const CStringW& sExplorer, const KrConnOptsList& conn, bool bConnWord,
                       CStringW& sErr) {
    CNerArray<CStringW> args;
    if (bConnWord)
        args.Add(CStringW(u"/conn="));
    CNerArray<CStringW> env;
    env.Add(CStringW(kKrConnEnvVariable) + u"=" + NerUtf8ToWide(KrConnOptsListToText(conn)));
    return KrProgramStarter().Start(sExplorer, args, env, sErr);
}

CStringW KrCompanionProgramPath(const CStringW& sName) {
    CStringW sFolder = g_sCompanionFolder;
    if (sFolder.IsEmpty())
        NerGetModuleFolder(sFolder);
    NerRemoveTrailingSlash(sFolder);
    return sFolder + u"/" + sName;
}

void KrSetCompanionFolderForTesting(const CStringW& sFolder) {
    g_sCompanionFolder = sFolder;
}

} // namespace NER
