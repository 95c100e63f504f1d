// The markup tokenizer: items, attributes, texts, CDATA sections and comments read from a
// stream one character at a time. It keeps no state of its own beyond the caller's kind, so it
// follows no nesting and needs no depth limit.
#include "portable/formats/ner-html.h"

#include <cstring>

namespace NER {

namespace {

// Only these four bytes separate names and values; a form feed or a no-break space counts as an
// ordinary character of the name, value or text it stands in.
bool IsHtmlSpace(BYTE ch) {
    return ch == ' ' || ch == '\r' || ch == '\n' || ch == '\t';
}

bool IsAsciiAlnum(BYTE ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}

} // namespace

namespace {

// Widens each char by a plain cast, so p must be pure ASCII; a byte above 0x7F would not become
// the right UTF-16 unit.
template <class S, class C>
void AppendAscii(S& out, const char* p) {
    for (; *p != 0; ++p)
        out.AppendChar(static_cast<C>(*p));
}

// One pass over the source, so the "&" of an entity just written is not escaped again. Text that
// is already escaped is not recognised: "&lt;" becomes "&amp;lt;".
template <class S, class C>
S HtmlEscape(const S& text) {
    S out;
    for (int i = 0; i < text.GetLength(); ++i) {
        switch (text[i]) {
        case C('&'):
            AppendAscii<S, C>(out, "&amp;");
            break;
        case C('<'):
            AppendAscii<S, C>(out, "&lt;");
            break;
        case C('>'):
            AppendAscii<S, C>(out, "&gt;");
            break;
        case C('"'):
            AppendAscii<S, C>(out, "&quot;");
            break;
        case C('\''):
            AppendAscii<S, C>(out, "&#39;");
            break;
        default:
            out += text[i];
        }
    }
    return out;
}

} // namespace

CStringA NerHtmlEscapeA(const CStringA& text) {
    return HtmlEscape<CStringA, char>(text);
}
CStringW NerHtmlEscapeW(const CStringW& text) {
    return HtmlEscape<CStringW, char16_t>(text);
}

// Reads at least one character and returns the first one that is not white space in ch, already
// consumed; callers that only want to step over the space push it back. Input that ends in white
// space makes it fail.
bool CNerStream::HtmlSkipSpace(BYTE& ch, DWORD& err, CStringW& errText) {
    do {
        if (!GetChar(ch, err, errText))
            return false;
    } while (IsHtmlSpace(ch));
    return true;
}

// Reads just enough to tell the item's kind and leaves the stream where the matching read call
// expects it. For "<br/>" the name is "br" and the "/" is still unread, so that HtmlReadAttribute
// sees it and sets selfClosing.
bool CNerStream::HtmlNextItem(bool skip, bool endIsItem, int& kind, CStringA& name, bool& closing, DWORD& err,
                              CStringW& errText) {
    kind = kNerHtmlTagEnd;
    closing = false;
    name.Empty();
    BYTE ch;
    if (!GetChar(ch, err, errText)) {
        // Only an end before the item's first character can count as an item; an end after "<" or
        // inside a name is a failure even with endIsItem.
        if (err == kNerStreamEnd && endIsItem) {
            kind = kNerHtmlEnd;
            return true;
        }
        return false;
    }
    if (ch != '<') {
        kind = kNerHtmlText;
        return UngetChar(ch, err, errText);
    }
    if (!GetChar(ch, err, errText))
        return false;
    if (ch == '/') {
        closing = true;
        if (!GetChar(ch, err, errText))
            return false;
    }
    if (!UngetChar(ch, err, errText))
        return false;
    // A "<" that opens no tag ("a < b") is dropped and what follows it is text.
    if (!IsAsciiAlnum(ch) && (closing || (ch != '!' && ch != '?'))) {
        // closing may already be true here: "</ x" gives the text " x" with closing set, so
        // closing has a meaning only together with kNerHtmlTag. The text may also be empty, as
        // after the first "<" of "<<b>".
        kind = kNerHtmlText;
        return true;
    }

    kind = kNerHtmlTag;
    // The first eight characters are kept apart from name so that comments and CDATA sections are
    // recognised with skip too, when name stays empty. "!DOCTYPE" matches neither mark and goes on
    // as a tag name.
    char start[8];
    int nStart = 0;
    for (;;) {
        if (!GetChar(ch, err, errText))
            return false;
        if (ch == '/' || ch == '>')
            return UngetChar(ch, err, errText);
        if (IsHtmlSpace(ch))
            return HtmlSkipSpace(ch, err, errText) && UngetChar(ch, err, errText);
        if (!skip)
            name.AppendChar(static_cast<char>(ch));
        if (nStart < 8) {
            start[nStart++] = static_cast<char>(ch);
            if (nStart == 3 && std::memcmp(start, "!--", 3) == 0) {
                kind = kNerHtmlComment;
                return true;
            }
            if (nStart == 8 && std::memcmp(start, "![CDATA[", 8) == 0) {
                kind = kNerHtmlCData;
                return true;
            }
        }
    }
}

// Expects the stream on the first character of a name, on "/" or on ">", with no white space
// before it; HtmlNextItem and HtmlReadAttributeValue both leave it so. Yields kNerHtmlTagEnd with
// the ">" consumed, or kNerHtmlAttr with hasValue and quoted to be handed on to
// HtmlReadAttributeValue.
bool CNerStream::HtmlReadAttribute(bool skip, int& kind, CStringA& name, bool& hasValue, bool& quoted,
                                   bool& selfClosing, DWORD& err, CStringW& errText) {
    name.Empty();
    hasValue = false;
    quoted = false;
    selfClosing = false;
    BYTE ch;
    if (!GetChar(ch, err, errText))
        return false;
    if (ch == '/') {
        selfClosing = true;
        if (!GetChar(ch, err, errText))
            return false;
    }
    if (ch == '>') {
        kind = kNerHtmlTagEnd;
        return true;
    }
    if (!skip)
        name.AppendChar(static_cast<char>(ch));
    for (;;) {
        if (!GetChar(ch, err, errText))
            return false;
        if (ch == '=') {
            hasValue = true;
            break;
        }
        if (IsHtmlSpace(ch)) {
            if (!HtmlSkipSpace(ch, err, errText))
                return false;
            // White space may stand before the "=": in "a = 1" the "=" is found here. In "checked
            // disabled" the "d" is found instead, so checked has no value and the "d" is pushed
            // back below to begin the next name.
            hasValue = ch == '=';
            break;
        }
        if (ch == '/' || ch == '>')
            break;
        if (!skip)
            name.AppendChar(static_cast<char>(ch));
    }
    if (hasValue) {
        selfClosing = false;
        if (!HtmlSkipSpace(ch, err, errText))
            return false;
        // The quote is only looked at and then pushed back; HtmlReadAttributeValue reads it again
        // to know which character ends the value.
        quoted = ch == '"' || ch == '\'';
    }
    kind = kNerHtmlAttr;
    return UngetChar(ch, err, errText);
}

// hasValue and quoted must come from the HtmlReadAttribute call just before. Without a value
// nothing is read, so a caller may make this call after every attribute.
bool CNerStream::HtmlReadAttributeValue(bool skip, bool hasValue, bool quoted, CStringA& value, DWORD& err,
                                        CStringW& errText) {
    value.Empty();
    if (!hasValue)
        return true;
    BYTE ch;
    if (quoted) {
        BYTE quote;
        if (!GetChar(quote, err, errText))
            return false;
        if (quote != '"' && quote != '\'') {
            NerAssertReport("ner-html", __LINE__, 0, u"FALSE", 1);
            err = kNerStreamErr;
            errText.Format(u"HTML: unexpected char '%c'(%02x) at pos %u", static_cast<char16_t>(quote),
                           static_cast<unsigned>(quote), GetPosition());
            return false;
        }
        for (;;) {
            if (!GetChar(ch, err, errText))
                return false;
            // Only the opening kind of quote ends the value, so "it's" in double quotes keeps its
            // apostrophe, and ">" or "/" may stand inside.
            if (ch == quote)
                break;
            if (!skip)
                value.AppendChar(static_cast<char>(ch));
        }
    } else {
        for (;;) {
            if (!GetChar(ch, err, errText))
                return false;
            if (ch == '/' || ch == '>' || IsHtmlSpace(ch)) {
                if (!UngetChar(ch, err, errText))
                    return false;
                break;
            }
            if (!skip)
                value.AppendChar(static_cast<char>(ch));
        }
    }
    // Steps to the next name, "/" or ">", which HtmlReadAttribute relies on. This needs one more
    // character, so input that ends right after a value fails.
    return HtmlSkipSpace(ch, err, errText) && UngetChar(ch, err, errText);
}

// Succeeds only when a "<" follows, which stays unread for HtmlNextItem. Text that runs to the end
// of the input returns false, with the characters read so far left in text unless skip is set.
bool CNerStream::HtmlReadText(bool skip, CStringA& text, DWORD& err, CStringW& errText) {
    text.Empty();
    for (;;) {
        BYTE ch;
        if (!GetChar(ch, err, errText))
            return false;
        if (ch == '<')
            return UngetChar(ch, err, errText);
        if (!skip)
            text.AppendChar(static_cast<char>(ch));
    }
}

// Collects the text even when skipping, so the caller must always pass a string it can spare.
bool CNerStream::HtmlReadCData(bool /*skip*/, CStringA& text, DWORD& err, CStringW& errText) {
    text.Empty();
    int brackets = 0;
    for (;;) {
        BYTE ch;
        if (!GetChar(ch, err, errText))
            return false;
        if (ch == ']') {
            // A single "]" is held back until the next character shows whether it belongs to the
            // text: "a]b" gives "a]b", while in "a]]>" neither bracket reaches text. White space
            // between "]]" and ">" is passed over.
            if (++brackets == 2) {
                if (!HtmlSkipSpace(ch, err, errText))
                    return false;
                return ch == '>' || UngetChar(ch, err, errText);
            }
            continue;
        }
        if (brackets == 1)
            text.AppendChar(']');
        brackets = 0;
        text.AppendChar(static_cast<char>(ch));
    }
}

// Starts after "!--", and the dashes of that opening do not count towards the end, so "<!-->" does
// not close the comment.
bool CNerStream::HtmlSkipComment(DWORD& err, CStringW& errText) {
    int dashes = 0;
    for (;;) {
        BYTE ch;
        if (!GetChar(ch, err, errText))
            return false;
        if (ch == '-') {
            // The count stops at two, so a longer run such as "--->" still ends the comment; any
            // other character in between starts it again.
            if (dashes < 2)
                ++dashes;
        } else if (ch == '>' && dashes >= 2) {
            return true;
        } else {
            dashes = 0;
        }
    }
}

// Passes over the rest of a tag without splitting it into attributes. kind changes only on
// success.
bool CNerStream::HtmlSkipToTagEnd(int& kind, DWORD& err, CStringW& errText) {
    BYTE ch;
    if (!GetCharUntil(">", ch, err, errText))
        return false;
    kind = kNerHtmlTagEnd;
    return true;
}

// Reads and discards what is left of the item that kind names, so that HtmlNextItem can follow.
// For a tag this is the tag itself, not the content of its element.
bool CNerStream::HtmlFinishItem(int& kind, DWORD& err, CStringW& errText) {
    CStringA scratch;
    switch (kind) {
    case kNerHtmlTag: {
        CStringA name;
        bool hasValue = false;
        bool quoted = false;
        bool selfClosing = false;
        for (;;) {
            // This call overwrites kind, which is how the loop learns of the tag's end; after a
            // failure kind may therefore be left at kNerHtmlAttr.
            if (!HtmlReadAttribute(true, kind, name, hasValue, quoted, selfClosing, err, errText))
                return false;
            if (kind == kNerHtmlTagEnd)
                return true;
            if (!HtmlReadAttributeValue(true, hasValue, quoted, scratch, err, errText))
                return false;
        }
    }
    case kNerHtmlText:
        if (!HtmlReadText(true, scratch, err, errText))
            return false;
        break;
    case kNerHtmlCData:
        if (!HtmlReadCData(true, scratch, err, errText))
            return false;
        break;
    case kNerHtmlComment:
        if (!HtmlSkipComment(err, errText))
            return false;
        break;
    // kNerHtmlAttr lands here too: nothing is read and kind stays, so a caller that stopped
    // between a name and its value has to read that value itself.
    default:
        return true;
    }
    kind = kNerHtmlTagEnd;
    return true;
}

} // namespace NER
