// The user's default web browser as the desktop's settings name it: the desktop file that
// `xdg-settings get default-web-browser` prints, found in the user's and the system's
// application folders, and the command of its Exec line. Nothing is read from a registry of
// file types, and nothing here starts a program through a shell.
//
// Any thread may call; xdg-settings is waited for a bounded time and ended after.
#pragma once

#include <string>
#include <vector>

namespace NER {

// The desktop file's name ("firefox-esr.desktop"); empty when xdg-settings is missing, says
// nothing in time, or prints a path or a name that is no desktop file.
std::string NerDefaultBrowserDesktopId();

// The Exec line of that desktop file as an argument vector: double quotes group, "%%" is a
// percent sign, "%u" and "%U" become the URL inside their word (one argument whatever it
// holds), the other field codes fall away. Empty when there is no browser or no Exec line.
std::vector<std::string> NerDefaultBrowserCommand(const std::string& url);

} // namespace NER

using NER::NerDefaultBrowserCommand;
using NER::NerDefaultBrowserDesktopId;
