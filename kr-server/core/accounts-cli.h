// The account commands of the command line: "/set-admin=" and "/set-user=" create or replace an
// account and "/del-user=" deletes one, each saved to users.tix through the server's model, and
// the program ends without starting a server.
//
// The value is "[nomed:]<user id>:<password>[/<one-time code>]:<system user>:<system password>";
// in its password "%2F", "%3A" and "%25" write "/", ":" and "%", which stand for themselves
// nowhere else in it.
// An online account is verified with the account service first and stored under the user id
// the service gives back; it is registered with the mediator and switches on what reaching it
// from elsewhere needs (remote access, the UPnP port mapping, discovery, the receiver and the
// forwarder), which the caller is told. With "nomed:" the account is local only: it is not
// looked up anywhere, not registered, and no network feature is switched on.
//
// A non-administrator needs a home folder, without which it can reach nothing: "/home=<folder>"
// gives it (for an administrator it is optional); the folder is made when it is missing, owned by
// the system user. A non-administrator without one is refused with the web UI's text.
//
// Without a mediator an online account cannot be checked: the refusal says how to make a local
// one instead.
//
// A password need not stand on the command line, where every process could read it: an empty
// password part is read from standard input (echo off on a terminal) and taken whole, "/" and
// ":" in it included (a one-time code stays on the command line: "alice:/123456:"), and then
// the system password when a system user is
// named and its part is empty (the system password is not needed here: the server acts as an
// account without one). What stands on the command line after the user id is overwritten in
// the process's arguments at once, so ps shows it only for the moment of the start.
//
// Threads: the main thread, before any server runs.
#pragma once

#include "portable/base/ner-string.h"
#include "portable/system/ner-cmdargs.h"
#include "platform/types.h"

namespace NER {

// Stores the account and saves users.tix (and, for an online account, settings.tix). sSwitchedOn:
// what an online account switched on, for the caller to print; empty for a local one.
bool KrServerSetUserFromCmdLine(bool bAdmin, const CStringW& sValue, const CStringW& sHome, int stdinFd,
                                CStringW& sSwitchedOn, DWORD& eErr, CStringW& sErr);

// Overwrites with "*" what follows the user id in the account commands' arguments.
void KrHideAccountSecrets(int argc, char** argv);
// Runs the account command of the argument and gives its exit code, or -1 when the argument is
// no account command. The home folder comes from a "/home=" among the arguments. Output goes to
// the standard output.
int KrServerAccountCommand(const CStringW& sArg, const NerCmdLineArgs& args);

} // namespace NER

using NER::KrHideAccountSecrets;
using NER::KrServerAccountCommand;
using NER::KrServerSetUserFromCmdLine;
