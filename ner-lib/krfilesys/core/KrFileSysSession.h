// What the program's start-up tells the file-system layer about the process it serves: whether
// anyone is there to answer interactive steps (the unattended flag; backends then refuse the
// browser consent of OAuth2 with kKrUnattendedOAuthText), and the profile folder in which the
// backends keep their caches and cookies.
//
// Threads: set once while the program starts, before other threads use the layer; read from any
// thread afterwards (the flag is atomic, the folder is not written again).
#pragma once

#include <atomic>

#include "portable/base/ner-string.h"

namespace NER {

extern std::atomic<bool> g_bKrFileSysUnattended;
// The profile folder of the layer and of the backends' caches.
extern CStringW g_sKrFileSysProfileFolder;

constexpr const char16_t* kKrUnattendedOAuthText =
    u"OAuth2 cannot be done in unattended mode, please do it in regular GUI mode";

} // namespace NER

using NER::g_bKrFileSysUnattended;
using NER::g_sKrFileSysProfileFolder;
using NER::kKrUnattendedOAuthText;
