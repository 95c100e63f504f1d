// The hooks through which the connection talks to its owner: event lines, the packet log, the
// busy, connected and closed signals, and the question whether an algorithm behind the WARN
// marker may be used. The front-end handle is the connection's owner record (sftp_ssh_link) or
// none.
//
// Events go to the owner's listener when it has one, and to the trace when it is on; packets go
// to the trace with their direction, number, name and length only, never their bytes. Nothing
// else is kept.
//
// Threads: called on the connection's thread; the hooks keep no state.
#pragma once

#include "ssh/link/ssh-link.h"
#include "ssh/transport/ssh-conn.h"

enum { PKT_INCOMING = 0, PKT_OUTGOING = 1 };
enum { BUSY_NOT = 0, BUSY_WAITING = 1, BUSY_CPU = 2 };

void ssh_event_hook(void* frontend, const char* text);
void ssh_packet_log_hook(void* frontend, int direction, int type, const char* name, const unsigned char* data,
                         int len, int nblanks, const ssh_pkt_blank* blanks);
void ssh_busy_hook(void* frontend, int status);
void ssh_connected_hook(void* frontend);
void ssh_closed_hook(void* frontend);
// Always 1: the client goes on with an algorithm behind the WARN marker.
int ssh_ask_algorithm(void* frontend, const char* what, const char* name, ssh_answer_fn answer, void* ctx);
