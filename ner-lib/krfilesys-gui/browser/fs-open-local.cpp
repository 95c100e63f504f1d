// Opening a local file from a file view (behaviour in fs-open-local.h).
#include "krfilesys-gui/browser/fs-open-local.h"

#include "krfilesys-gui/browser/fs-exec-task.h"
#include "platform/spawn.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "windows/system/NerFile.h"

namespace NER {

namespace {

// The extensions a program's name ends with here: shell and other interpreters' scripts, desktop
// entries and the self-running archives programs are shipped as.
constexpr const char16_t* kProgramExtensions[] = {u"sh",  u"bash", u"zsh",      u"csh",    u"ksh",
                                                  u"run", u"bin",  u"py",       u"pl",     u"rb",
                                                  u"out", u"elf",  u"appimage", u"desktop"};

} // namespace

bool KrNameLooksLikeProgram(const CStringW& sName) {
    // Only the last dot counts: "backup.tar.sh" is judged by "sh". The test below catches -1 (no
    // dot) and 0 (".profile") together.
    const int dot = sName.ReverseFind(u'.');
    if (dot <= 0)
        return true;
    CStringW ext = sName.Mid(dot + 1);
    // The table is lower case, so "SETUP.SH" must be lowered to match.
    ext.MakeLower();
    for (const char16_t* e : kProgramExtensions)
        if (ext == e)
            return true;
    return false;
}

bool KrOpenLocalFile(const CStringW& sPath, const std::function<bool(const CStringW& sQuestion)>& confirm,
                     CStringW& sErr) {
    CStringW name;
    NerGetFileName(name, sPath);
    CStringW lower = name;
    lower.MakeLower();
    const CStringA native = NerPathToNative(sPath);
    // A desktop entry counts as runnable without its mode bit; any other file needs it.
    const bool runs =
        lower.EndsWith(u".desktop") ||
        NerIsExecutableFile(std::string(native.GetString(), static_cast<size_t>(native.GetLength())));
    // Both tests must agree before anything is run: an executable "photo.jpg" and a "notes.sh"
    // without the mode bit both go to the document opener.
    if (!runs || !KrNameLooksLikeProgram(name)) {
        CStringW sOpen;
        if (!NerShellOpenDocument(sPath, sOpen)) {
            sErr = u"Cannot open file: " + sOpen;
            return false;
        }
        return true;
    }
    CStringW question;
    question.Format(kKrOpenProgramQuestion, sPath);
    // An empty confirm function counts as a no. The result is then true with sErr untouched, so
    // the caller cannot tell a refusal from an opened file.
    if (!confirm || !confirm(question)) {
        NerMainLog().Printf(u"KrOpenLocalFile: '%s' was not run: the user said no\n", sPath);
        return true;
    }
    CStringW sOpen;
    if (!NerShellOpenWithDialog(sPath, u"open", sOpen)) {
        sErr = u"Cannot open file: " + sOpen;
        return false;
    }
    return true;
}

} // namespace NER
