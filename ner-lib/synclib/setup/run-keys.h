// The start-at-log-on entries of every local account: on Linux an account's Run value is its
// autostart launcher, $HOME/.config/autostart/korvelan.desktop. After an update moved the
// program, each account's entry is pointed at the program that runs this routine, with " /min".
//
// Run as root over folders that other users control: each home is opened once and every step
// below it is opened beneath that descriptor without following a link (.config, autostart, the
// launcher itself); only a regular file that exists is rewritten, never one reached through a
// link, and the new content goes to a temporary file in the same folder, given to the account
// (its uid and gid) before it is synced and renamed over the old one. An account whose entry
// cannot be reached or read is skipped without a word, as is one without an entry.
//
// Threads: the calling thread; two runs at once over the same account race like any two
// writers of a file, and the last rename wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

// The autostart launcher of an account, from its home.
constexpr const char* kKrAutostartPath = ".config/autostart/korvelan.desktop";
// The largest launcher read.
constexpr size_t kKrAutostartMaxBytes = 64 * 1024;

// Every local account's entry (KrListLocalAccounts) gets the running program. False only when
// the accounts cannot be listed ("Cannot read the password database").
bool NerUpdateRunKeyForAll(DWORD& eErr, CStringW& sErr);
// The same over one account's home with a given program path; true when the entry was
// rewritten, false (with the reason) when there was none or it could not be reached.
bool NerUpdateRunKeyOfAccount(const std::string& home, uint32_t uid, uint32_t gid,
                              const CStringW& sProgramPath, CStringW& sErr);

} // namespace NER

using NER::kKrAutostartMaxBytes;
using NER::kKrAutostartPath;
using NER::NerUpdateRunKeyForAll;
using NER::NerUpdateRunKeyOfAccount;
