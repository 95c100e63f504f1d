// The systemd back end: one unit file per service in the scope's unit folder, and systemctl for
// everything the manager itself must do.
//
// A unit file carries the service's own configuration in "X-Korvelan-" keys (systemd ignores
// keys of that form), so that the names, the command line and the account read back exactly as
// they were given; the keys systemd acts on are made from them, escaped so that no value can
// add a line or a directive of its own. Units without these keys are never touched.
#include "platform/service.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/atomicfile.h"
#include "platform/cmdline.h"
#include "platform/hexdigit.h"
#include "platform/errors.h"
#include "platform/faultpoint.h"
#include "platform/spawn.h"

namespace {

const char kMarkerKey[] = "X-Korvelan-Service";

std::string Hex2(unsigned char c) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "\\x";
    out += digits[c >> 4];
    out += digits[c & 15];
    return out;
}

// The length of the well-formed UTF-8 sequence that starts at i, or 0.
size_t Utf8SequenceLength(const std::string& s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        unsigned char t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (t & 0x3F);
    }
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return n;
}

// Our own keys: every byte that could end, trim or continue a line, and every byte that is not
// part of well-formed UTF-8, as "\xNN"; the value reads back byte for byte.
std::string EscapeValue(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c >= 0x80 ? Utf8SequenceLength(s, i) : 1;
        if (c <= 0x20 || c == 0x7F || c == '\\' || n == 0) {
            out += Hex2(c);
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

std::string UnescapeValue(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && NerHexDigitValue(s[i + 2]) >= 0 &&
            NerHexDigitValue(s[i + 3]) >= 0) {
            out += static_cast<char>(NerHexDigitValue(s[i + 2]) * 16 + NerHexDigitValue(s[i + 3]));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Inside double quotes of a systemd value: C escapes for what would end or bend the word,
// "%%" for the specifier sign and, where variables are expanded, "$$".
std::string QuoteWord(const std::string& word, bool dollars) {
    std::string out = "\"";
    for (size_t i = 0; i < word.size();) {
        unsigned char c = static_cast<unsigned char>(word[i]);
        size_t n = c >= 0x80 ? Utf8SequenceLength(word, i) : 1;
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '%') {
            out += "%%";
        } else if (c == '$' && dollars) {
            out += "$$";
        } else if (c < 0x20 || c == 0x7F || n == 0) {
            out += Hex2(c);
            n = 1;
        } else {
            out.append(word, i, n);
            i += n;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

// Description= takes its value as it stands: control characters would split the line, a
// trailing "\" would join the next one to it, and "%" would start a specifier.
std::string PlainValue(const std::string& s) {
    std::string out;
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F)
            out += ' ';
        else if (c == '%')
            out += "%%";
        else
            out += ch;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\\'))
        out.pop_back();
    size_t start = out.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : out.substr(start);
}

bool EqualsNoCase(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

bool IsSystemAccount(const std::string& account) {
    return account.empty() || EqualsNoCase(account, "LocalSystem") || EqualsNoCase(account, ".\\LocalSystem");
}

// The local user a service account names, or the reason there is none.
bool AccountUser(const std::string& account, NerSystemdScope scope, std::string& user, NerScError& err) {
    user.clear();
    if (IsSystemAccount(account))
        return true;
    if (scope == NerSystemdScope::User)
        return err.Fail(ERROR_NOT_SUPPORTED, "a user service runs as its own user: no account can be set");
    std::string name = account;
    size_t slash = name.find('\\');
    if (slash != std::string::npos) {
        if (name.compare(0, slash, ".") != 0)
            return err.Fail(ERROR_NOT_SUPPORTED, "domain accounts are not supported for services on Linux: " +
                                                     EscapeValue(account));
        name = name.substr(slash + 1);
    }
    bool valid = !name.empty() && name.size() <= 32 && name[0] != '-';
    for (char c : name)
        valid = valid && (isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.');
    if (!valid)
        return err.Fail(ERROR_INVALID_SERVICE_ACCOUNT, "not a local user name: " + EscapeValue(account));
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwnam_r(name.c_str(), &pw, buf, sizeof buf, &found) != 0 || found == nullptr)
        return err.Fail(ERROR_INVALID_SERVICE_ACCOUNT, "no local user " + name);
    user = name;
    return true;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool ReadFile(const std::string& path, std::string& text, int& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    text.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        // A unit of ours is a few hundred bytes; a huge file is not one.
        if (text.size() > (1u << 20)) {
            ::close(fd);
            error = EFBIG;
            return false;
        }
    }
    ::close(fd);
    return true;
}

bool MakeFolders(const std::string& path) {
    std::string part;
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            part = path.substr(0, i);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
    }
    return true;
}

// The number says what happened; only an errno without a number of its own adds its sentence.
bool FailErrno(NerScError& err, int e, const std::string& what) {
    DWORD code = NerErrnoToWin32(e);
    std::string message;
    if (code == ERROR_INTERNAL_ERROR && NerSystemErrorMessage(code, e, message))
        return err.Fail(code, what + " (" + message + ")");
    return err.Fail(code, what);
}

// The new text under a temporary name beside the unit, synced, then renamed over it (or, for a
// new unit, linked to its name so that an existing file is never replaced).
bool WriteFileAtomic(const std::string& path, const std::string& text, bool mustBeNew, NerScError& err) {
    size_t slash = path.rfind('/');
    std::string folder = path.substr(0, slash);
    if (!MakeFolders(folder))
        return FailErrno(err, errno, "cannot make the unit folder " + folder);
    NerAtomicWriteOptions options;
    options.mode = 0644;
    options.exactMode = true;
    options.noReplace = mustBeNew;
    options.tempPrefix = ".kr-unit-";
    NerAtomicStep step = NerAtomicStep::None;
    int e = NerWriteFileAtomic(path.c_str(), text.data(), text.size(), options, &step);
    if (e == 0)
        return true;
    if (step == NerAtomicStep::Create)
        return FailErrno(err, e, "cannot write in the unit folder " + folder);
    if (mustBeNew && e == EEXIST)
        return err.Fail(ERROR_SERVICE_EXISTS, path);
    return FailErrno(err, e, "cannot write the unit file " + path);
}

std::string FirstLine(const std::string& text) {
    std::string line = Trim(text.substr(0, text.find('\n')));
    return line.size() > 300 ? line.substr(0, 300) : line;
}

} // namespace

std::string NerSystemdUnitFolder(NerSystemdScope scope) {
    const char* root = std::getenv("KR_PLATFORM_ROOT");
    if (root && *root)
        return std::string(root) +
               (scope == NerSystemdScope::System ? "/etc/systemd/system" : "/config/systemd/user");
    if (scope == NerSystemdScope::System)
        return "/etc/systemd/system";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/')
        return std::string(config) + "/systemd/user";
    const char* home = std::getenv("HOME");
    if (home && *home == '/')
        return std::string(home) + "/.config/systemd/user";
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found)
        return std::string(pw.pw_dir) + "/.config/systemd/user";
    return "/nonexistent/.config/systemd/user";
}

bool NerSystemdUnitName(const std::string& serviceName, std::string& unitName, NerScError& err) {
    unitName.clear();
    if (serviceName.empty())
        return err.Fail(ERROR_INVALID_NAME, "a service needs a name");
    std::string out;
    // One "@" between a name and an instance stays, as systemd names an instance unit
    // ("korvelan-runner@bob.service"); any other "@" is escaped.
    const size_t at = serviceName.find('@');
    const bool instance = at != std::string::npos && at > 0 && at + 1 < serviceName.size() &&
                          serviceName.find('@', at + 1) == std::string::npos;
    for (size_t i = 0; i < serviceName.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(serviceName[i]);
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            return err.Fail(ERROR_INVALID_NAME,
                            "a service name cannot hold \"/\", \"\\\" or control characters");
        // A leading "-" or "." is escaped too: systemctl would take "-x.service" for an option.
        if (isalnum(c) || c == ':' || c == '_' || ((c == '-' || c == '.') && i > 0) || (instance && i == at))
            out += static_cast<char>(c);
        else
            out += Hex2(c);
    }
    out += ".service";
    if (out.size() > 255)
        return err.Fail(ERROR_INVALID_NAME, "the service name is too long for a unit name");
    unitName = out;
    return true;
}

std::string NerSystemdQuoteExecWord(const std::string& word) {
    if (word == ";")
        return "\\;";
    return QuoteWord(word, true);
}

bool NerSystemdUnitText(const NerScServiceConfig& config, NerSystemdScope scope, std::string& text,
                        NerScError& err) {
    text.clear();
    std::string unit;
    if (!NerSystemdUnitName(config.name, unit, err))
        return false;
    std::vector<std::string> words = NerSplitProgramArguments<char>(config.commandLine, true);
    if (words.empty() || words[0].empty() || words[0][0] != '/')
        return err.Fail(ERROR_INVALID_PARAMETER, "the program of a service needs an absolute path: " +
                                                     EscapeValue(config.commandLine));
    std::string user;
    if (!AccountUser(config.account, scope, user, err))
        return false;

    std::string exec;
    for (const std::string& w : words)
        exec += (exec.empty() ? "" : " ") + NerSystemdQuoteExecWord(w);
    std::string label = PlainValue(config.displayName.empty() ? config.name : config.displayName);

    text += "# A Korvelan service, written by its setup and rewritten on each change.\n";
    text += "[Unit]\n";
    text += "Description=" + label + "\n";
    text += std::string(kMarkerKey) + "=" + EscapeValue(config.name) + "\n";
    text += "X-Korvelan-DisplayName=" + EscapeValue(config.displayName) + "\n";
    text += "X-Korvelan-Description=" + EscapeValue(config.description) + "\n";
    text += "X-Korvelan-CommandLine=" + EscapeValue(config.commandLine) + "\n";
    text += "X-Korvelan-Account=" + EscapeValue(config.account) + "\n";
    text += "X-Korvelan-ServiceType=" + std::to_string(config.serviceType) + "\n";
    text += "X-Korvelan-StartType=" + std::to_string(config.startType) + "\n";
    text += "X-Korvelan-ErrorControl=" + std::to_string(config.errorControl) + "\n";
    text += std::string("X-Korvelan-DelayedAutoStart=") + (config.delayedAutoStart ? "1" : "0") + "\n";
    text += "\n[Service]\n";
    text += "Type=notify\n";
    text += "NotifyAccess=main\n";
    text += "ExecStart=" + exec + "\n";
    text += "Environment=" + QuoteWord("KR_SERVICE_NAME=" + config.name, false) + "\n";
    if (!user.empty())
        text += "User=" + user + "\n";
    text += "\n[Install]\n";
    text += scope == NerSystemdScope::System ? "WantedBy=multi-user.target\n" : "WantedBy=default.target\n";
    return true;
}

bool NerSystemdParseUnitText(const std::string& text, NerScServiceConfig& config) {
    config = NerScServiceConfig{};
    bool ours = false;
    std::string section;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            section = line;
            continue;
        }
        size_t eq = line.find('=');
        if (section != "[Unit]" || eq == std::string::npos)
            continue;
        std::string key = Trim(line.substr(0, eq));
        std::string value = UnescapeValue(Trim(line.substr(eq + 1)));
        auto number = [&](DWORD& field) {
            field = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
        };
        if (key == kMarkerKey) {
            config.name = value;
            ours = !value.empty();
        } else if (key == "X-Korvelan-DisplayName") {
            config.displayName = value;
        } else if (key == "X-Korvelan-Description") {
            config.description = value;
        } else if (key == "X-Korvelan-CommandLine") {
            config.commandLine = value;
        } else if (key == "X-Korvelan-Account") {
            config.account = value;
        } else if (key == "X-Korvelan-ServiceType") {
            number(config.serviceType);
        } else if (key == "X-Korvelan-StartType") {
            number(config.startType);
        } else if (key == "X-Korvelan-ErrorControl") {
            number(config.errorControl);
        } else if (key == "X-Korvelan-DelayedAutoStart") {
            config.delayedAutoStart = value == "1";
        }
    }
    return ours;
}

bool NerSystemdStatusFromShow(const std::string& show, NerScStatus& status) {
    std::map<std::string, std::string> props;
    size_t pos = 0;
    while (pos < show.size()) {
        size_t end = show.find('\n', pos);
        if (end == std::string::npos)
            end = show.size();
        std::string line = show.substr(pos, end - pos);
        pos = end + 1;
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            props[line.substr(0, eq)] = Trim(line.substr(eq + 1));
    }
    status = NerScStatus{};
    if (props["LoadState"] == "not-found")
        return false;
    const std::string& active = props["ActiveState"];
    auto number = [&](const char* key) {
        return static_cast<DWORD>(std::strtoul(props[key].c_str(), nullptr, 10));
    };
    if (active == "active" || active == "reloading" || active == "refreshing")
        status.currentState = SERVICE_RUNNING;
    else if (active == "activating")
        status.currentState = SERVICE_START_PENDING;
    else if (active == "deactivating")
        status.currentState = SERVICE_STOP_PENDING;
    else
        status.currentState = SERVICE_STOPPED;
    if (status.currentState != SERVICE_STOPPED) {
        status.controlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
        status.processId = number("MainPID");
        return true;
    }
    // A stop with an error: the service's own code, from its last status report or its exit
    // status, else what ended the process.
    const std::string& result = props["Result"];
    DWORD reported = number("StatusErrno");
    if (reported != 0) {
        status.win32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        status.serviceSpecificExitCode = reported;
    } else if (active == "failed" && result == "exit-code" && number("ExecMainStatus") != 0) {
        status.win32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        status.serviceSpecificExitCode = number("ExecMainStatus");
    } else if (active == "failed") {
        status.win32ExitCode = result == "timeout" ? ERROR_SERVICE_REQUEST_TIMEOUT : ERROR_PROCESS_ABORTED;
    }
    return true;
}

// --- The back end ------------------------------------------------------------------------------

CNerSystemdServiceBackend::CNerSystemdServiceBackend(NerSystemdScope scope, std::string systemctl)
    : m_scope(scope), m_systemctl(std::move(systemctl)), m_folder(NerSystemdUnitFolder(scope)) {
    if (m_systemctl.empty()) {
        for (const char* candidate : {"/usr/bin/systemctl", "/bin/systemctl"}) {
            if (::access(candidate, X_OK) == 0) {
                m_systemctl = candidate;
                break;
            }
        }
    }
}

bool CNerSystemdServiceBackend::Moved() const {
    const char* root = std::getenv("KR_PLATFORM_ROOT");
    return root && *root;
}

bool CNerSystemdServiceBackend::RunSystemctl(const std::vector<std::string>& args, std::string& out,
                                             std::string& errText, int& status, NerScError& err) {
    out.clear();
    errText.clear();
    status = -1;
    if (m_systemctl.empty())
        return err.Fail(ERROR_NOT_SUPPORTED, "systemctl is not installed: services need systemd");
    std::vector<std::string> words{m_systemctl};
    if (m_scope == NerSystemdScope::User)
        words.push_back("--user");
    words.insert(words.end(), args.begin(), args.end());
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return FailErrno(err, errno, "cannot run systemctl");
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        int e = errno;
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return FailErrno(err, e, "cannot run systemctl");
    }
    NerChildStdio stdio;
    stdio.nullStdin = true;
    stdio.stdoutFd = outPipe[1];
    stdio.stderrFd = errPipe[1];
    pid_t pid = -1;
    int rc = NerSpawnProgram(words, stdio, false, pid);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (rc != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        if (rc == ENOENT)
            return err.Fail(ERROR_NOT_SUPPORTED, m_systemctl + " is not installed: services need systemd");
        return FailErrno(err, rc, "cannot run " + m_systemctl);
    }
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&out, &errText};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0)
                continue;
            char buf[4096];
            ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ::close(fds[k].fd);
                fds[k].fd = -1;
                --open;
            } else if (sinks[k]->size() < (1u << 20)) {
                sinks[k]->append(buf, static_cast<size_t>(n));
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            ::close(f.fd);
    int wstatus = 0;
    if (int e = NerWaitForChild(pid, wstatus))
        return FailErrno(err, e, "cannot wait for systemctl");
    if (!WIFEXITED(wstatus))
        return err.Fail(ERROR_INTERNAL_ERROR, "systemctl did not end normally");
    status = WEXITSTATUS(wstatus);
    return true;
}

// The failure of a systemctl request that ran: its exit status and message say why.
static bool SystemctlFailure(const std::vector<std::string>& args, int status, const std::string& errText,
                             NerScError& err) {
    std::string what = "systemctl";
    for (const std::string& a : args)
        what += " " + EscapeValue(a);
    std::string detail = what + ": " + FirstLine(errText) + " (exit status " + std::to_string(status) + ")";
    if (errText.find("not been booted with systemd") != std::string::npos ||
        errText.find("Failed to connect to bus") != std::string::npos)
        return err.Fail(ERROR_NOT_SUPPORTED, "the service manager is not running: " + detail);
    if (status == 4)
        return err.Fail(ERROR_ACCESS_DENIED, detail);
    if (status == 5 || status == 6)
        return err.Fail(ERROR_SERVICE_DOES_NOT_EXIST, detail);
    return err.Fail(ERROR_INTERNAL_ERROR, detail);
}

bool CNerSystemdServiceBackend::Systemctl(const std::vector<std::string>& args, NerScError& err) {
    std::string out, errText;
    int status = 0;
    if (!RunSystemctl(args, out, errText, status, err))
        return false;
    return status == 0 || SystemctlFailure(args, status, errText, err);
}

bool CNerSystemdServiceBackend::UnitPath(const std::string& name, std::string& unit, std::string& path,
                                         NerScError& err) {
    if (!NerSystemdUnitName(name, unit, err))
        return false;
    path = m_folder + "/" + unit;
    return true;
}

bool CNerSystemdServiceBackend::ReadConfig(const std::string& name, NerScServiceConfig& config,
                                           NerScError& err) {
    std::string unit, path, text;
    if (!UnitPath(name, unit, path, err))
        return false;
    int e = 0;
    if (!ReadFile(path, text, e)) {
        if (e == ENOENT || e == ENOTDIR)
            return err.Fail(ERROR_SERVICE_DOES_NOT_EXIST, unit);
        return FailErrno(err, e, "cannot read the unit file " + path);
    }
    // A unit that another program wrote is not a service of ours to change.
    if (!NerSystemdParseUnitText(text, config) || config.name != name)
        return err.Fail(ERROR_SERVICE_DOES_NOT_EXIST, unit + " was not written by this program");
    return true;
}

bool CNerSystemdServiceBackend::Exists(const std::string& name, NerScError& err) {
    NerScServiceConfig config;
    return ReadConfig(name, config, err);
}

bool CNerSystemdServiceBackend::WriteUnit(const NerScServiceConfig& config, bool mustBeNew, NerScError& err) {
    std::string unit, path, text;
    if (!UnitPath(config.name, unit, path, err) || !NerSystemdUnitText(config, m_scope, text, err))
        return false;
    if (mustBeNew && ::access(path.c_str(), F_OK) == 0)
        return err.Fail(ERROR_SERVICE_EXISTS, unit);
    if (!WriteFileAtomic(path, text, mustBeNew, err))
        return false;
    std::vector<std::string> runtime =
        Moved() ? std::vector<std::string>{"--runtime"} : std::vector<std::string>{};
    bool ok = true;
    // A unit outside the manager's own folders is linked in for the manager's runtime only.
    if (mustBeNew && Moved()) {
        std::vector<std::string> link{"link", "--runtime", "--", path};
        ok = Systemctl(link, err);
    }
    ok = ok && Systemctl({"daemon-reload"}, err);
    if (ok) {
        std::vector<std::string> enable{config.startType == SERVICE_AUTO_START ? "enable" : "disable"};
        enable.insert(enable.end(), runtime.begin(), runtime.end());
        enable.push_back("--");
        enable.push_back(unit);
        // A new unit that is not started with the system has nothing to disable.
        if (config.startType == SERVICE_AUTO_START || !mustBeNew)
            ok = Systemctl(enable, err);
    }
    if (!ok && mustBeNew) {
        // The manager does not know the service: it is not created.
        ::unlink(path.c_str());
        NerScError ignored;
        Systemctl({"daemon-reload"}, ignored);
    }
    return ok;
}

bool CNerSystemdServiceBackend::Create(const NerScServiceConfig& config, NerScError& err) {
    return WriteUnit(config, true, err);
}

bool CNerSystemdServiceBackend::WriteConfig(const NerScServiceConfig& config, NerScError& err) {
    NerScServiceConfig old;
    if (!ReadConfig(config.name, old, err))
        return false;
    return WriteUnit(config, false, err);
}

bool CNerSystemdServiceBackend::Delete(const std::string& name, NerScError& err) {
    NerScServiceConfig config;
    if (!ReadConfig(name, config, err))
        return false;
    std::string unit, path;
    UnitPath(name, unit, path, err);
    std::vector<std::string> disable{"disable"};
    if (Moved())
        disable.push_back("--runtime");
    disable.push_back("--");
    disable.push_back(unit);
    if (!Systemctl(disable, err))
        return false;
    if (::unlink(path.c_str()) != 0) {
        if (errno != ENOENT)
            return FailErrno(err, errno, "cannot remove the unit file " + path);
    } else {
        // A crash must not bring a removed service back.
        int folder = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool synced = folder >= 0 && ::fsync(folder) == 0;
        int e = errno;
        if (folder >= 0)
            ::close(folder);
        if (!synced)
            return FailErrno(err, e, "cannot sync the unit folder " + m_folder);
        NerFaultPoint("systemd: unit folder synced");
    }
    return Systemctl({"daemon-reload"}, err);
}

bool CNerSystemdServiceBackend::Running(NerScError& err) {
    // A property of the manager itself: answered only by a manager that runs.
    return Systemctl({"show", "-p", "Version"}, err);
}

bool CNerSystemdServiceBackend::QueryStatus(const std::string& name, NerScStatus& status, NerScError& err) {
    std::string unit, path;
    if (!UnitPath(name, unit, path, err))
        return false;
    std::string out, errText;
    int exitStatus = 0;
    std::vector<std::string> args{
        "show", "-p", "LoadState,ActiveState,SubState,MainPID,Result,ExecMainStatus,StatusErrno", "--", unit};
    if (!RunSystemctl(args, out, errText, exitStatus, err))
        return false;
    if (exitStatus != 0)
        return SystemctlFailure(args, exitStatus, errText, err);
    if (!NerSystemdStatusFromShow(out, status))
        return err.Fail(ERROR_SERVICE_DOES_NOT_EXIST, "the service manager has not loaded " + unit);
    return true;
}

bool CNerSystemdServiceBackend::Start(const std::string& name, NerScError& err) {
    NerScStatus status;
    if (!Exists(name, err) || !QueryStatus(name, status, err))
        return false;
    if (status.currentState == SERVICE_RUNNING || status.currentState == SERVICE_START_PENDING)
        return err.Fail(ERROR_SERVICE_ALREADY_RUNNING);
    std::string unit, path;
    UnitPath(name, unit, path, err);
    return Systemctl({"start", "--no-block", "--", unit}, err);
}

bool CNerSystemdServiceBackend::Stop(const std::string& name, NerScStatus& status, NerScError& err) {
    if (!Exists(name, err) || !QueryStatus(name, status, err))
        return false;
    if (status.currentState == SERVICE_STOPPED)
        return err.Fail(ERROR_SERVICE_NOT_ACTIVE);
    if (status.currentState == SERVICE_STOP_PENDING)
        return err.Fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    // systemd can cancel a start as well as end a run: a starting service is stopped too.
    std::string unit, path;
    UnitPath(name, unit, path, err);
    if (!Systemctl({"stop", "--no-block", "--", unit}, err))
        return false;
    status.currentState = SERVICE_STOP_PENDING;
    status.waitHint = 0;
    return true;
}

bool CNerSystemdServiceBackend::List(std::vector<std::string>& names, NerScError& err) {
    names.clear();
    DIR* dir = ::opendir(m_folder.c_str());
    if (dir == nullptr) {
        if (errno == ENOENT)
            return true;
        return FailErrno(err, errno, "cannot list the unit folder " + m_folder);
    }
    while (dirent* entry = ::readdir(dir)) {
        std::string file = entry->d_name;
        if (file.size() <= 8 || file.compare(file.size() - 8, 8, ".service") != 0 || file[0] == '.')
            continue;
        std::string text;
        int e = 0;
        NerScServiceConfig config;
        std::string unit;
        NerScError ignored;
        // Only units of ours, and only under the name they were written for.
        if (ReadFile(m_folder + "/" + file, text, e) && NerSystemdParseUnitText(text, config) &&
            NerSystemdUnitName(config.name, unit, ignored) && unit == file)
            names.push_back(config.name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return true;
}
