// The browser launch of the OAuth2 consent: $BROWSER, else the desktop's default browser from
// its .desktop file, else the opener program. Every program is started with an argument vector;
// nothing here goes through a shell.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "krfilesys/core/KrOAuth2.h"
#include "platform/spawn.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "windows/system/NerFile.h"

namespace NER {

namespace {

constexpr int kSettingsWaitMs = 5000;
// What xdg-settings may print; a browser's desktop file name is far shorter.
constexpr size_t kSettingsMaxOutput = 4096;

void LogLine(const CStringA& sText) {
    NerMainLog().WriteUtf8(sText);
}

std::string Utf8(const CStringW& s) {
    const CStringA a = NerWideToUtf8(s);
    return std::string(a.GetString(), static_cast<size_t>(a.GetLength()));
}

std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The first line a program prints, waited for a bounded time; the program is ended after.
bool FirstLineOf(const std::vector<std::string>& argv, std::string& line) {
    std::string path;
    if (argv.empty() || !NerFindProgram(argv[0], path))
        return false;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    NerChildStdio stdio;
    stdio.nullStdin = true;
    stdio.stdoutFd = out[1];
    stdio.stderrFd = devNull;
    std::vector<std::string> args = argv;
    args[0] = path;
    pid_t pid = -1;
    const int rc = NerSpawnProgram(args, stdio, false, pid);
    ::close(out[1]);
    if (devNull >= 0)
        ::close(devNull);
    std::string text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettingsWaitMs);
    while (rc == 0 && text.size() < kSettingsMaxOutput && text.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
        pollfd entry{out[0], POLLIN, 0};
        if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0)
            break;
        char buffer[512];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    if (rc != 0)
        return false;
    ::kill(pid, SIGKILL);
    int status = 0;
    NerWaitForChild(pid, status);
    line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return !line.empty();
}

// The .desktop file of that name in the user's and the system's application folders.
std::string FindDesktopFile(const std::string& name) {
    std::vector<std::string> roots;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (dataHome != nullptr && *dataHome == '/')
        roots.emplace_back(dataHome);
    else if (home != nullptr && *home == '/')
        roots.push_back(std::string(home) + "/.local/share");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::istringstream dirs(dataDirs != nullptr && *dataDirs != '\0' ? dataDirs
                                                                     : "/usr/local/share:/usr/share");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && dir[0] == '/')
            roots.push_back(dir);
    for (const std::string& root : roots) {
        const std::string path = root + "/applications/" + name;
        if (::access(path.c_str(), R_OK) == 0)
            return path;
    }
    return std::string();
}

// The Exec line of a desktop entry as words: double quotes group, a backslash inside them keeps
// the next character, "%%" is a percent sign, "%u" and "%U" become the URL, and the other field
// codes fall away.
std::vector<std::string> ExecWords(const std::string& exec, const std::string& url) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"')
                quoted = false;
            else if (c == '\\' && i + 1 < exec.size())
                word += exec[++i];
            else
                word += c;
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '"') {
            quoted = true;
        } else if (c == '%' && i + 1 < exec.size()) {
            const char code = exec[++i];
            if (code == '%')
                word += '%';
            else if (code == 'u' || code == 'U')
                word += url;
        } else {
            word += c;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

std::vector<std::string> DefaultBrowserExec(const std::string& url) {
    std::string name;
    if (!FirstLineOf({"xdg-settings", "get", "default-web-browser"}, name))
        return {};
    // A name, not a path: nothing outside the application folders is read.
    if (name.find('/') != std::string::npos || name.size() <= 8 ||
        name.compare(name.size() - 8, 8, ".desktop") != 0)
        return {};
    const std::string path = FindDesktopFile(name);
    if (path.empty())
        return {};
    std::ifstream in(path);
    bool inEntry = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '[')
            inEntry = line == "[Desktop Entry]";
        else if (inEntry && line.compare(0, 5, "Exec=") == 0)
            return ExecWords(line.substr(5), url);
    }
    return {};
}

// The program followed by its private-window arguments for the URL; empty for an unknown one.
std::vector<std::string> PrivateWindowCommand(const std::string& program, const std::string& url) {
    const CStringW args = KrOAuth2PrivateWindowArgs(NerUtf8ToWide(CStringA(program.c_str())));
    if (args.IsEmpty())
        return {};
    std::vector<std::string> command = {program};
    for (std::string word : SplitWords(Utf8(args)))
        command.push_back(word == "<url>" ? url : word);
    return command;
}

std::string Joined(const std::vector<std::string>& words, size_t first) {
    std::string text;
    for (size_t i = first; i < words.size(); ++i)
        text += (i > first ? " " : "") + words[i];
    return text;
}

} // namespace

CStringW KrOAuth2PrivateWindowArgs(const CStringW& sBrowserPath) {
    static const struct {
        const char16_t* name;
        const char16_t* args;
    } kBrowsers[] = {
        {u"chromium", u"--incognito <url>"},      {u"chromium-browser", u"--incognito <url>"},
        {u"google-chrome", u"--incognito <url>"}, {u"google-chrome-stable", u"--incognito <url>"},
        {u"firefox", u"-private-window <url>"},   {u"firefox-esr", u"-private-window <url>"},
    };
    const int slash = sBrowserPath.ReverseFind(u'/');
    const CStringW name = slash >= 0 ? sBrowserPath.Mid(slash + 1) : sBrowserPath;
    for (const auto& browser : kBrowsers)
        if (name == browser.name)
            return browser.args;
    return CStringW();
}

std::vector<std::string> KrOAuth2BrowserCommand(const CStringW& sUrl) {
    const std::string url = Utf8(sUrl);
    const char* browserVar = std::getenv("BROWSER");
    if (browserVar != nullptr && *browserVar != '\0') {
        // The first of a ":" list, as words; "%s" stands for the URL, else it comes last.
        std::string first(browserVar);
        first = first.substr(0, first.find(':'));
        std::vector<std::string> words = SplitWords(first);
        if (!words.empty()) {
            bool placed = false;
            for (std::string& word : words) {
                for (size_t at; (at = word.find("%s")) != std::string::npos; placed = true)
                    word.replace(at, 2, url);
            }
            if (placed)
                return words;
            std::vector<std::string> command = PrivateWindowCommand(words[0], url);
            if (command.empty()) {
                words.push_back(url);
                return words;
            }
            command.insert(command.begin() + 1, words.begin() + 1, words.end());
            return command;
        }
    }
    const std::vector<std::string> exec = DefaultBrowserExec(url);
    if (exec.empty()) {
        LogLine("OAuth2 Interactive: failed to detect default browser, opening URL instead");
        return {};
    }
    std::vector<std::string> command = PrivateWindowCommand(exec[0], url);
    if (command.empty()) {
        LogLine(CStringA(
            ("OAuth2 Interactive: unknown default browser '" + exec[0] + "', opening URL instead").c_str()));
        return {};
    }
    return command;
}

void KrShellOpenUrl(const CStringW& sUrl) {
    DWORD nExit = 0;
    CStringW sErr;
    NerShellEx(sUrl, u"open", u"", false, false, nullptr, nullptr, nExit, sErr);
}

void KrOAuth2OpenBrowser(const CStringW& sUrl) {
    std::vector<std::string> command = KrOAuth2BrowserCommand(sUrl);
    if (command.empty()) {
        KrShellOpenUrl(sUrl);
        return;
    }
    LogLine(CStringA(("OAuth2 Interactive: invoke " + command[0] + " " + Joined(command, 1)).c_str()));
    std::string path;
    pid_t pid = -1;
    NerChildStdio stdio;
    stdio.nullStdin = true;
    if (NerFindProgram(command[0], path)) {
        command[0] = path;
        if (NerSpawnProgram(command, stdio, true, pid) == 0)
            return;
    }
    LogLine("OAuth2 Interactive: failed to start default browser, opening URL instead");
    KrShellOpenUrl(sUrl);
}

} // namespace NER
