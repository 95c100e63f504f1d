#include "windows/system/NerDefaultBrowser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/spawn.h"

namespace NER {

namespace {

constexpr int kSettingsWaitMs = 5000;
// What xdg-settings may print; a browser's desktop file name is far shorter.
constexpr size_t kSettingsMaxOutput = 4096;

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

} // namespace

std::vector<std::string> NerDefaultBrowserCommand(const std::string& url) {
    const std::string name = NerDefaultBrowserDesktopId();
    if (name.empty())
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

std::string NerDefaultBrowserDesktopId() {
    std::string name;
    if (!FirstLineOf({"xdg-settings", "get", "default-web-browser"}, name))
        return std::string();
    // A name, not a path: nothing outside the application folders is read.
    if (name.find('/') != std::string::npos || name.size() <= 8 ||
        name.compare(name.size() - 8, 8, ".desktop") != 0)
        return std::string();
    return name;
}

} // namespace NER
