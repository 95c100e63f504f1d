// The program-wide tests of the running system that the registry, privileges, services and
// integrity labels consult. Linux has no version ladder to climb: it is treated as a current
// system (every "Vista or later" branch is taken), and a Linux process never runs under a
// 32-bit emulation layer. Safe from any thread; g_bWow64 is written once at start-up.
#pragma once

namespace NER {

// Set by the start-up's system facts from NerIsWow64; read without a lock afterwards.
extern bool g_bWow64;

bool NerIsWow64();
bool NerIsVistaOrLater();
// Linux has no server edition of its own: false.
bool NerIsServerOs();

} // namespace NER

using NER::g_bWow64;
using NER::NerIsServerOs;
using NER::NerIsVistaOrLater;
using NER::NerIsWow64;
