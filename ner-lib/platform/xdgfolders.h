// Where the special folders of the Windows shell are on Linux: the XDG base folders, the user
// folders of user-dirs.dirs and the fixed system folders, by the shell's CSIDL numbers. The
// portable path variables and the Windows-shaped shell functions both read them from here.
//
// Paths are the kernel's bytes, absolute, without a trailing "/". Environment values and
// user-dirs.dirs entries that are not absolute are ignored, as the XDG rules ask, so a stray
// relative setting cannot point the program at the current folder.
//
// Threads: reentrant; nothing is kept between calls.
#pragma once

#include <string>

// The shell's numbers of the special folders.
constexpr int CSIDL_DESKTOP = 0x0000;
constexpr int CSIDL_PROGRAMS = 0x0002;
constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_FAVORITES = 0x0006;
constexpr int CSIDL_STARTUP = 0x0007;
constexpr int CSIDL_MYMUSIC = 0x000d;
constexpr int CSIDL_MYVIDEO = 0x000e;
constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
constexpr int CSIDL_COMMON_PROGRAMS = 0x0017;
constexpr int CSIDL_COMMON_STARTUP = 0x0018;
constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 0x0019;
constexpr int CSIDL_APPDATA = 0x001a;
constexpr int CSIDL_LOCAL_APPDATA = 0x001c;
constexpr int CSIDL_COMMON_FAVORITES = 0x001f;
constexpr int CSIDL_COOKIES = 0x0021;
constexpr int CSIDL_COMMON_APPDATA = 0x0023;
constexpr int CSIDL_WINDOWS = 0x0024;
constexpr int CSIDL_SYSTEM = 0x0025;
constexpr int CSIDL_PROGRAM_FILES = 0x0026;
constexpr int CSIDL_MYPICTURES = 0x0027;
constexpr int CSIDL_PROFILE = 0x0028;
constexpr int CSIDL_PROGRAM_FILES_COMMON = 0x002b;
constexpr int CSIDL_COMMON_DOCUMENTS = 0x002e;
constexpr int CSIDL_COMMON_MUSIC = 0x0035;
constexpr int CSIDL_COMMON_PICTURES = 0x0036;
constexpr int CSIDL_COMMON_VIDEO = 0x0037;
constexpr int CSIDL_FLAG_MASK = 0xFF00;

namespace NER {


// The operating system's own folder, where the design has the Windows folder.
constexpr const char* kNerOsFolder = "/usr";

// The folder of a CSIDL number; its flag bits are ignored. False with an empty path and a text
// when Linux has no such folder or the home folder is unknown.
bool NerXdgSpecialFolder(int nFolder, std::string& path, std::string& err);

} // namespace NER

using NER::NerXdgSpecialFolder;
