// The message numbers of SSH-2 (RFC 4250 section 4.1; the numbers of the key-exchange methods
// from RFC 4253, 4419 and 5656) and of SSH-1, and their names for the packet log.
//
// Threads: constants and functions without state.
#pragma once

enum {
    SSH2_MSG_DISCONNECT = 1,
    SSH2_MSG_IGNORE = 2,
    SSH2_MSG_UNIMPLEMENTED = 3,
    SSH2_MSG_DEBUG = 4,
    SSH2_MSG_SERVICE_REQUEST = 5,
    SSH2_MSG_SERVICE_ACCEPT = 6,
    SSH2_MSG_EXT_INFO = 7,
    SSH2_MSG_KEXINIT = 20,
    SSH2_MSG_NEWKEYS = 21,
    SSH2_MSG_KEXDH_INIT = 30,
    SSH2_MSG_KEXDH_REPLY = 31,
    SSH2_MSG_KEX_DH_GEX_REQUEST_OLD = 30,
    SSH2_MSG_KEX_DH_GEX_GROUP = 31,
    SSH2_MSG_KEX_DH_GEX_INIT = 32,
    SSH2_MSG_KEX_DH_GEX_REPLY = 33,
    SSH2_MSG_KEX_DH_GEX_REQUEST = 34,
    SSH2_MSG_KEX_ECDH_INIT = 30,
    SSH2_MSG_KEX_ECDH_REPLY = 31,
    SSH2_MSG_USERAUTH_REQUEST = 50,
    SSH2_MSG_USERAUTH_FAILURE = 51,
    SSH2_MSG_USERAUTH_SUCCESS = 52,
    SSH2_MSG_USERAUTH_BANNER = 53,
    SSH2_MSG_USERAUTH_PK_OK = 60,
    SSH2_MSG_USERAUTH_PASSWD_CHANGEREQ = 60,
    SSH2_MSG_USERAUTH_INFO_REQUEST = 60,
    SSH2_MSG_USERAUTH_INFO_RESPONSE = 61,
    SSH2_MSG_GLOBAL_REQUEST = 80,
    SSH2_MSG_REQUEST_SUCCESS = 81,
    SSH2_MSG_REQUEST_FAILURE = 82,
    SSH2_MSG_CHANNEL_OPEN = 90,
    SSH2_MSG_CHANNEL_OPEN_CONFIRMATION = 91,
    SSH2_MSG_CHANNEL_OPEN_FAILURE = 92,
    SSH2_MSG_CHANNEL_WINDOW_ADJUST = 93,
    SSH2_MSG_CHANNEL_DATA = 94,
    SSH2_MSG_CHANNEL_EXTENDED_DATA = 95,
    SSH2_MSG_CHANNEL_EOF = 96,
    SSH2_MSG_CHANNEL_CLOSE = 97,
    SSH2_MSG_CHANNEL_REQUEST = 98,
    SSH2_MSG_CHANNEL_SUCCESS = 99,
    SSH2_MSG_CHANNEL_FAILURE = 100,
};

enum {
    SSH1_MSG_DISCONNECT = 1,
    SSH1_SMSG_PUBLIC_KEY = 2,
    SSH1_CMSG_SESSION_KEY = 3,
    SSH1_CMSG_USER = 4,
    SSH1_SMSG_SUCCESS = 14,
    SSH1_SMSG_FAILURE = 15,
    SSH1_CMSG_WINDOW_SIZE = 11,
    SSH1_CMSG_EOF = 19,
    SSH1_MSG_IGNORE = 32,
    SSH1_MSG_DEBUG = 36,
};

// SSH-2 disconnect reasons (RFC 4253 section 11.1).
enum {
    SSH2_DISCONNECT_PROTOCOL_ERROR = 2,
    SSH2_DISCONNECT_KEY_EXCHANGE_FAILED = 3,
    SSH2_DISCONNECT_HOST_KEY_NOT_VERIFIABLE = 9,
    SSH2_DISCONNECT_BY_APPLICATION = 11,
    SSH2_DISCONNECT_AUTH_CANCELLED_BY_USER = 13,
    SSH2_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE = 14,
};

// The SSH-1 name of the number, or "unknown".
const char* ssh1_message_name(int type);
// The SSH-2 name ("SSH2_MSG_..."); the numbers whose meaning depends on the exchange or the
// login take the packet-name context. "unknown" for the rest.
const char* ssh2_message_name(int pkt_ctx, int type);
// The text of an SSH-2 disconnect reason 1 to 15; null for others.
const char* ssh2_disconnect_reason_text(int code);
