#include "ssh/transport/ssh-hooks.h"

#include "portable/base/ner-base.h"
#include "portable/system/ner-textconv.h"

void ssh_event_hook(void* frontend, const char* text) {
    auto* link = static_cast<sftp_ssh_link*>(frontend);
    if (link && link->on_event)
        link->on_event(link->on_event_ctx, text);
    if (NER::g_bTraceEnabled.load(std::memory_order_relaxed))
        NER::NerTrace(u"SSH: %s", NerUtf8ToWide(text).GetString());
}

void ssh_packet_log_hook(void*, int direction, int type, const char* name, const unsigned char*, int len, int,
                         const ssh_pkt_blank*) {
    // Names and lengths only: a payload may carry a password, a key or file contents.
    if (NER::g_bTraceEnabled.load(std::memory_order_relaxed))
        NER::NerTrace(u"SSH %s packet type %d (%S), %d bytes",
                      direction == PKT_OUTGOING ? u"outgoing" : u"incoming", type, name, len);
}

void ssh_busy_hook(void*, int) {}

void ssh_connected_hook(void*) {}

void ssh_closed_hook(void*) {}

int ssh_ask_algorithm(void*, const char*, const char*, ssh_answer_fn, void*) {
    return 1;
}
