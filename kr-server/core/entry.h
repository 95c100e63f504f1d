// kr-server's entry: the identity texts, the profile folder ("/profile=" as the first argument,
// else KR_SERVER_PROFILE, else the common profile's "server"), the program log in it, the
// administrator policies and the file-system layer, the options, and then the server in the
// foreground until a stop: the console loop, which starts the servers again with settings read
// anew while a restart is asked for.
//
// One server runs per installation: the loop holds an flock on "kr-server.lock" in root's
// runtime folder (under KR_PLATFORM_ROOT in tests) while it runs; a second instance reports the
// first and ends without touching it.
//
// "/service" and "/service=<uid>:<gid>" run the same foreground loop, the way the platform's
// service host starts its services; with a user and group the server drops to them once its
// ports are bound (see KrDropPrivileges).
//
// The usage, the version and a refused command line (a bad option, "/service=" without ":") are
// answered before the profile, the log or anything else is made.
//
// Exit codes: 0 usage, version or a clean end; 1 a bad option; 2 the start failed or another
// instance runs; 6 "/service=" without ":"; -3 no OS facts; -4 no profile folder.
//
// Threads: the main thread; stops come from the signal thread and the servers through the run
// state.
#pragma once

#include "portable/system/ner-cmdargs.h"

namespace NER {

// The usage text that "/help", "--help", "/?" and "-help" print.
CStringW KrServerUsageText();
// "Korvelan Server ver 10.8.3.3".
CStringA KrServerVersionBanner();
// The arguments without the program's own path.
int KrServerWMain(const NerCmdLineArgs& args);

} // namespace NER

using NER::KrServerUsageText;
using NER::KrServerVersionBanner;
using NER::KrServerWMain;
