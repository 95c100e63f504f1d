// The browser launch of the OAuth2 consent: $BROWSER, else the desktop's default browser from
// its .desktop file, else the opener program. Every program is started with an argument vector;
// nothing here goes through a shell.
#include <cstdlib>
#include <sstream>

#include "krfilesys/core/KrOAuth2.h"
#include "platform/spawn.h"
#include "windows/system/NerDefaultBrowser.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "windows/system/NerFile.h"

namespace NER {

namespace {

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
    const std::vector<std::string> exec = NerDefaultBrowserCommand(url);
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
