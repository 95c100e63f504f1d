// Root's private runtime folder: where a program running as root keeps what a user keeps in
// $XDG_RUNTIME_DIR, its local named objects and its temporary files. A system service has no
// XDG_RUNTIME_DIR, and a folder of a fixed name in /tmp could be made first by any local user,
// leaving the service with a folder it must refuse; /run is writable by root alone.
//
// The folder is the unit's runtime folder when systemd gives one ($RUNTIME_DIRECTORY, its first
// entry), as long as it is an absolute path to a real folder owned by root that nobody else may
// write; otherwise /run/korvelan-root, made with mode 0700. KR_PLATFORM_ROOT moves the second
// under it (<root>/run/korvelan-root), so tests keep to their own folders. Meant for a process
// whose effective uid is 0: the folder is checked to be root's, whoever asks.
//
// Threads: reentrant; nothing is kept between calls. Failures return false and set the calling
// thread's last error (platform/errors.h): ERROR_ACCESS_DENIED for a folder that is a link, is
// not root's or is open to others' writes.
#pragma once

#include <string>

// platformRoot and unitRuntimeDirectory stand for KR_PLATFORM_ROOT and RUNTIME_DIRECTORY; null
// or empty means unset. The second form reads the environment.
bool NerRootRuntimeFolder(const char* platformRoot, const char* unitRuntimeDirectory, std::string& folder);
bool NerRootRuntimeFolder(std::string& folder);
