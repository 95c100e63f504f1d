#include "synclib/setup/run-keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "platform/atomicfile.h"
#include "platform/users.h"
#include "synclib/setup/runner-services.h"
#include "windows/system/NerFile.h"

namespace NER {

namespace {

// A descriptor closed on every path.
class CFd {
public:
    explicit CFd(int fd = -1) : m_fd(fd) {}
    ~CFd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd;
};

bool Skip(CStringW& sErr, const CStringW& why) {
    sErr = why;
    return false;
}

CStringW ErrnoText(const char* what, int err) {
    CStringW text;
    text.Format(u"%S: %S", CStringA(what), CStringA(std::strerror(err)));
    return text;
}

// One folder beneath a held one, never reached through a link.
int OpenFolderBeneath(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The value of the Exec key of the launcher's main group, and where its line lies; false when
// there is none.
bool FindExecLine(const std::string& text, size_t& begin, size_t& end, std::string& value) {
    bool inEntry = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '[') {
            inEntry = line == "[Desktop Entry]";
        } else if (inEntry && line.rfind("Exec", 0) == 0) {
            size_t i = 4;
            while (i < line.size() && line[i] == ' ')
                ++i;
            if (i < line.size() && line[i] == '=') {
                ++i;
                while (i < line.size() && line[i] == ' ')
                    ++i;
                begin = pos;
                end = eol;
                value = line.substr(i);
                return true;
            }
        }
        pos = eol + 1;
    }
    return false;
}

} // namespace

bool NerUpdateRunKeyOfAccount(const std::string& home, uint32_t uid, uint32_t gid,
                              const CStringW& sProgramPath, CStringW& sErr) {
    CFd homeFd(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!homeFd.IsOpen())
        return Skip(sErr, ErrnoText("home", errno));
    CFd config(OpenFolderBeneath(homeFd.Get(), ".config"));
    if (!config.IsOpen())
        return Skip(sErr, ErrnoText(".config", errno));
    CFd autostart(OpenFolderBeneath(config.Get(), "autostart"));
    if (!autostart.IsOpen())
        return Skip(sErr, ErrnoText("autostart", errno));
    const char* name = std::strrchr(kKrAutostartPath, '/') + 1;
    // Not blocking: a FIFO planted under the name must not hold the routine.
    CFd file(::openat(autostart.Get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsOpen())
        return Skip(sErr, ErrnoText(name, errno));
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Skip(sErr, CStringW(u"not a regular file"));
    if (static_cast<size_t>(st.st_size) > kKrAutostartMaxBytes)
        return Skip(sErr, CStringW(u"too large"));
    std::string text;
    std::vector<char> buffer(kKrAutostartMaxBytes + 1);
    size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(file.Get(), buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Skip(sErr, ErrnoText("read", errno));
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
        if (got > kKrAutostartMaxBytes)
            return Skip(sErr, CStringW(u"too large"));
    }
    text.assign(buffer.data(), got);
    size_t begin = 0, end = 0;
    std::string exec;
    if (!FindExecLine(text, begin, end, exec) || exec.empty())
        return Skip(sErr, CStringW(u"no start entry"));
    const CStringW path = NerPathFromNative(home.c_str()) + u"/" + NerUtf8ToWide(kKrAutostartPath);
    NerMainLog().Printf(u"NerUpdateRunKeyForAll: got key %s=%s\n", path, NerUtf8ToWide(exec.c_str()));
    const CStringW newExec = NerDesktopExecArg(sProgramPath) + u" /min";
    const CStringA line = NerWideToUtf8(u"Exec=" + NerDesktopEntryValue(newExec));
    text.replace(begin, end - begin, std::string(line.GetString(), static_cast<size_t>(line.GetLength())));
    NerMainLog().Printf(u"NerUpdateRunKeyForAll: changed to %s\n", newExec);

    NerAtomicWriteOptions options;
    options.dirFd = autostart.Get();
    options.mode = st.st_mode & 0777;
    options.exactMode = true;
    CNerAtomicFile out;
    int rc = out.Begin(name, options);
    // The account's file stays the account's: a root-owned launcher in its folder would be one
    // that it cannot change any more.
    if (rc == 0 && ::fchown(out.Fd(), uid, gid) != 0)
        rc = errno;
    if (rc == 0)
        rc = out.Write(text.data(), text.size());
    if (rc == 0)
        rc = out.Commit();
    if (rc != 0) {
        out.Abandon();
        return Skip(sErr, ErrnoText("write", rc));
    }
    return true;
}

bool NerUpdateRunKeyForAll(DWORD& eErr, CStringW& sErr) {
    std::vector<NerAccount> accounts;
    if (!KrListLocalAccounts(accounts)) {
        eErr = 6;
        sErr = u"Cannot read the password database";
        return false;
    }
    CStringW program, why;
    if (!NerGetProgramPath(program, why)) {
        eErr = 6;
        sErr = u"Cannot find the program's path: " + why;
        return false;
    }
    for (const NerAccount& account : accounts) {
        CStringW skipped;
        NerUpdateRunKeyOfAccount(account.home, account.uid, account.gid, program, skipped);
    }
    return true;
}

} // namespace NER
