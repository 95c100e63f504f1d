#include "ssh/base/ssh-text.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "ssh/base/ssh-memory.h"

namespace {

std::atomic<SshDebugSink> g_debugSink{nullptr};

bool EqualNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

} // namespace

char* ssh_strdup(const char* text) {
    if (!text)
        return nullptr;
    const size_t n = std::strlen(text);
    char* copy = ssh_alloc_array<char>(n + 1);
    std::memcpy(copy, text, n);
    return copy;
}

char* ssh_strcat_list(const char* const* texts, size_t count) {
    size_t total = 0, n = 0;
    for (; n < count && texts[n]; ++n)
        total += std::strlen(texts[n]);
    char* out = ssh_alloc_array<char>(total + 1);
    char* p = out;
    for (size_t i = 0; i < n; ++i) {
        const size_t len = std::strlen(texts[i]);
        std::memcpy(p, texts[i], len);
        p += len;
    }
    return out;
}

char* ssh_vprintf(const char* format, NER::NerArgList args) {
    size_t size = 512;
    for (int attempt = 0;; ++attempt) {
        char* buf = ssh_alloc_array<char>(size);
        const char* stop = nullptr; // set where the output was cut short
        const int n = NER::NerVsnprintfA(buf, static_cast<int>(size), format, args, &stop);
        if (n >= 0 && !stop)
            return buf;
        ssh_free(buf);
        // A broken directive (already reported by the formatter) gives an empty text; a text
        // cut short is written again in the room the formatter measures for it.
        const int need = n < 0 || attempt > 0 ? -1 : NER::NerFormatLengthA(format, args);
        if (need < 0)
            return ssh_strdup("");
        size = static_cast<size_t>(need) + 1 > size ? static_cast<size_t>(need) + 1 : size + 512;
    }
}

uint32_t ssh_parse_size(const char* text) {
    uint32_t value = 0;
    const char* p = text;
    while (*p >= '0' && *p <= '9')
        value = value * 10u + static_cast<uint32_t>(*p++ - '0');
    while (*p == ' ' || *p == '\t')
        ++p;
    switch (*p) {
    case 'k':
    case 'K':
        value *= 1024u;
        break;
    case 'm':
    case 'M':
        value <<= 20;
        break;
    case 'g':
    case 'G':
        value <<= 30;
        break;
    default:
        break;
    }
    return value;
}

bool ssh_parse_ctrl_char(const char* text, int& code, const char** end) {
    if (!text || text[0] != '^' || text[1] == 0)
        return false;
    const unsigned char c = static_cast<unsigned char>(text[1]);
    if (c == '<') {
        char* stop = nullptr;
        const long v = std::strtol(text + 2, &stop, 0);
        if (stop == text + 2 || *stop != '>')
            return false;
        code = static_cast<int>(v);
        if (end)
            *end = stop + 1;
        return true;
    }
    if (c == '~')
        code = '^';
    else if (c >= 'a' && c <= 'z')
        code = c - 96;
    else if ((c >= 64 && c <= 95) || c == '?' || c >= 128)
        code = c ^ 64;
    else
        return false;
    if (end)
        *end = text + 2;
    return true;
}

int ssh_settings_special_char(const char* text) {
    if (!text || !*text)
        return 255;
    int code = 0;
    if (ssh_parse_ctrl_char(text, code, nullptr))
        return code;
    return static_cast<unsigned char>(text[0]);
}

int ssh_settings_parse_bool(const char* text) {
    static const char* const kYes[] = {"yes", "on", "true", "+"};
    static const char* const kNo[] = {"no", "off", "false", "-"};
    for (const char* y : kYes)
        if (EqualNoCase(text, y))
            return 1;
    for (const char* n : kNo)
        if (EqualNoCase(text, n))
            return 0;
    return std::atoi(text) != 0 ? 1 : 0;
}

void ssh_settings_each_pair(const char* list, SshPairRoutine routine, void* context) {
    for (const char* entry = list; entry && *entry; entry += std::strlen(entry) + 1) {
        const char* tab = std::strchr(entry, '\t');
        const size_t nameLen = tab ? static_cast<size_t>(tab - entry) : std::strlen(entry);
        char* name = ssh_alloc_array<char>(nameLen + 1);
        std::memcpy(name, entry, nameLen);
        char* value = ssh_strdup(tab ? tab + 1 : "");
        routine(context, name, value);
        ssh_free(name);
        ssh_free(value);
    }
}

void base64_encode_block(const unsigned char* bytes, int count, char out[4]) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const uint32_t word = (static_cast<uint32_t>(bytes[0]) << 16) |
                          (count > 1 ? static_cast<uint32_t>(bytes[1]) << 8 : 0) |
                          (count > 2 ? static_cast<uint32_t>(bytes[2]) : 0);
    out[0] = kAlphabet[(word >> 18) & 63];
    out[1] = kAlphabet[(word >> 12) & 63];
    out[2] = count > 1 ? kAlphabet[(word >> 6) & 63] : '=';
    out[3] = count > 2 ? kAlphabet[word & 63] : '=';
}

void ssh_debug_vprint(const char* format, NER::NerArgList args) {
    SshDebugSink sink = g_debugSink.load(std::memory_order_acquire);
    if (!sink)
        return; // the printer prints nothing
    char* text = ssh_vprintf(format, args);
    sink(text);
    ssh_free(text);
}

void ssh_hex_dump(const void* bytes, int count) {
    if (!g_debugSink.load(std::memory_order_acquire))
        return; // nobody would see the dump
    const auto* p = static_cast<const unsigned char*>(bytes);
    ssh_debug_print("\t%d (0x%x) bytes:\n", count, count);
    for (int line = 0; line < count; line += 16) {
        char* text = ssh_printf("%p: ", static_cast<const void*>(p + line));
        char ascii[17] = {};
        int n = 0;
        for (; n < 16 && line + n < count; ++n) {
            const unsigned char c = p[line + n];
            char* cell = ssh_printf("%c%02.2x", ' ', static_cast<unsigned>(c));
            char* joined = ssh_strcat_all(text, cell);
            ssh_free(text);
            ssh_free(cell);
            text = joined;
            ascii[n] = (c >= 32 && c < 127) ? static_cast<char>(c) : '.';
        }
        char* tail = ssh_printf("%*s%s\n", (16 - n) * 3 + 2, "", ascii);
        char* joined = ssh_strcat_all(text, tail);
        ssh_debug_print("%s", joined);
        ssh_free(text);
        ssh_free(tail);
        ssh_free(joined);
    }
}

void ssh_set_debug_sink_for_testing(SshDebugSink sink) {
    g_debugSink.store(sink, std::memory_order_release);
}
