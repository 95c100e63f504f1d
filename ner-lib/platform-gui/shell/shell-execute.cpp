// ShellExecuteW and ShellExecuteExW: documents, folders and URLs go to the platform's opener
// program ($KR_SHELL_OPENER, else xdg-open), program files run with their parameters as an
// argument vector; no command shell is ever between, so the parameters' quotes, spaces and ";"
// reach the program as the Windows command-line rules split them.
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform-gui/api/win-shell-files.h"
#include "platform/cmdline.h"
#include "platform/errors.h"
#include "platform/pathcodec.h"
#include "platform/spawn.h"

namespace {

// Folds only A to Z; other letters must match exactly. The loop stops at the end of the shorter
// text, and the last comparison then tells "open" from "opened". Neither pointer may be null.
bool SameNoCase(const char16_t* a, const char16_t* b) {
    for (; *a != 0 && *b != 0; ++a, ++b) {
        char16_t x = *a >= u'A' && *a <= u'Z' ? static_cast<char16_t>(*a - u'A' + u'a') : *a;
        char16_t y = *b >= u'A' && *b <= u'Z' ? static_cast<char16_t>(*b - u'A' + u'a') : *b;
        if (x != y)
            return false;
    }
    return *a == *b;
}

bool IsUrl(const std::u16string& s) {
    if (s.size() >= 7 && SameNoCase(s.substr(0, 7).c_str(), u"mailto:"))
        return true;
    size_t colon = s.find(u"://");
    if (colon == std::u16string::npos || colon < 2) // one letter before ":" is a drive
        return false;
    for (size_t i = 0; i < colon; ++i) {
        char16_t c = s[i];
        bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (!letter && (i == 0 || !((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.')))
            return false;
    }
    return true;
}

// The SE_ERR_* answer of a failure, with the thread's last error set to match.
int Fail(DWORD error) {
    NerSetLastError(error);
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
        return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND:
        return SE_ERR_PNF;
    case ERROR_ACCESS_DENIED:
        return SE_ERR_ACCESSDENIED;
    case ERROR_NOT_ENOUGH_MEMORY:
        return SE_ERR_OOM;
    default:
        return SE_ERR_NOASSOC;
    }
}

// Feeds Fail, which turns the result into the caller's number: ENOTDIR becomes
// ERROR_PATH_NOT_FOUND and then SE_ERR_PNF.
DWORD ErrorOfErrno(int err) {
    switch (err) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_NO_ASSOCIATION;
    }
}

// 0 when started, else the SE_ERR_* number.
int Start(LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory) {
    // No verb, an empty one, "open" and "edit" all take the same way from here; another, such as
    // "print", is refused with SE_ERR_NOASSOC.
    if (verb != nullptr && *verb != 0 && !SameNoCase(verb, u"open") && !SameNoCase(verb, u"edit"))
        return Fail(ERROR_NO_ASSOCIATION);
    if (file == nullptr || *file == 0)
        return Fail(ERROR_FILE_NOT_FOUND);
    std::u16string target(file);
    std::vector<std::string> argv;
    bool open = true;
    if (!IsUrl(target)) {
        // A relative name is completed from the directory: "a.txt" with "/srv/docs" becomes
        // "/srv/docs/a.txt". An absolute one ignores it.
        if (target[0] != u'/' && directory != nullptr && *directory != 0) {
            std::u16string folder(directory);
            if (folder.back() != u'/')
                folder.push_back(u'/');
            target = folder + target;
        }
        std::string bytes;
        struct stat st {};
        if (!NerPathToKernel(target, bytes))
            return Fail(ERROR_FILE_NOT_FOUND);
        // A missing file is reported here, with its own error, before an opener is started for it.
        if (::stat(bytes.c_str(), &st) != 0)
            return Fail(ErrorOfErrno(errno));
        // The check for a regular file keeps folders, whose execute bit means search permission,
        // on the opener's way.
        if (S_ISREG(st.st_mode) && NerIsExecutableFile(bytes)) {
            open = false;
            argv.push_back(bytes);
            if (parameters != nullptr)
                for (const std::u16string& w :
                     NerSplitProgramArguments<char16_t>(std::u16string_view(parameters), false))
                    argv.push_back(NerPathToBytes(w));
        }
    }
    if (open) {
        std::string opener;
        if (!NerFindProgram(NerOpenerProgramName(), opener))
            return Fail(ERROR_NO_ASSOCIATION);
        argv = {opener, NerPathToBytes(target)};
    }
    pid_t pid = -1;
    // A nonzero result is an errno value; the pid is not passed on to the caller.
    if (int err = NerSpawnProgram(argv, NerChildStdio{}, true, pid))
        return Fail(ErrorOfErrno(err));
    return 0;
}

} // namespace

HINSTANCE ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, int) {
    int err = Start(verb, file, parameters, directory);
    // Windows programs take a value above 32 as success and the SE_ERR_* numbers lie at or below
    // it, so 42 stands for "started" and is no real instance.
    return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(err == 0 ? 42 : err));
}

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
    // The size is checked before another field is touched; on a mismatch the structure is left
    // unwritten.
    if (info == nullptr || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Stays null after a successful start too, so callers get no process handle to wait on or
    // close.
    info->hProcess = nullptr;
    int err = Start(info->lpVerb, info->lpFile, info->lpParameters, info->lpDirectory);
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(err == 0 ? 42 : err));
    return err == 0 ? TRUE : FALSE;
}
