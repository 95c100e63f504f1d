// The Azure Files reply readers over the stream's markup tokenizer.
#include "krfilesys/azure/AzureFilesMarkup.h"

#include <functional>
#include <vector>

#include "portable/formats/ner-html.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-string-util.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

// Turns XML replies into listing pages and error pairs through one shared loop. WalkMarkup keeps
// the open elements and, in step with them, the text gathered for each, and calls back when an
// element opens and when it ends. A reader supplies both callbacks: in the listings the start one
// forgets the previous file or share, and the end one tells from the stack what has just ended and
// fills the caller's struct. The body functions put a stream over a copied string and pick the
// reader. A failure half-way leaves the entries added so far in the page.
constexpr DWORD kBadReply = 6;

// The open elements, outermost first, their names in lower case.
using Stack = std::vector<CStringA>;

// Called when an element ends, with the stack still holding it and the text directly inside
// it; false (with the error set) ends the walk.
using OnEnd = std::function<bool(const Stack&, const CStringA&, DWORD&, CStringW&)>;
using OnStart = std::function<void(const Stack&)>;

// Returns false in every case, so a caller can return its result directly. The end of the stream
// keeps its own code, which tells a reply cut short from a malformed one; the other codes become
// kBadReply.
bool TokenizerFailed(DWORD e, const CStringW& t, DWORD& eErr, CStringW& sErr) {
    eErr = e == kNerStreamEnd ? kNerStreamEnd : kBadReply;
    sErr = t.IsEmpty() ? CStringW(u"the reply ends inside an element") : t;
    return false;
}

// Reads the whole element tree of the reply. Prolog, doctype, CDATA sections and comments are
// passed over; an end tag that does not close the innermost element is passed over too.
bool WalkMarkup(CNerStream& in, const OnStart& onStart, const OnEnd& onEnd, DWORD& eErr, CStringW& sErr) {
    Stack stack;
    // Runs parallel to stack: texts[i] is the text directly inside stack[i], so both are pushed
    // and popped together. For <a>x<b>y</b>z</a>, b ends with "y" and a with "xz".
    std::vector<CStringA> texts;
    for (;;) {
        int kind = 0;
        CStringA name;
        bool closing = false;
        DWORD e = 0;
        CStringW t;
        if (!in.HtmlNextItem(false, true, kind, name, closing, e, t))
            return TokenizerFailed(e, t, eErr, sErr);
        if (kind == kNerHtmlEnd) {
            // An end with elements still open is a cut reply. With none open it is success, so an
            // empty body passes and leaves the results as the reader reset them.
            if (!stack.empty())
                return TokenizerFailed(kNerStreamEnd, CStringW(), eErr, sErr);
            return true;
        }
        if (kind == kNerHtmlTag) {
            bool selfClosing = false;
            for (;;) {
                CStringA attr, value;
                bool hasValue = false, quoted = false;
                if (!in.HtmlReadAttribute(true, kind, attr, hasValue, quoted, selfClosing, e, t))
                    return TokenizerFailed(e, t, eErr, sErr);
                if (kind == kNerHtmlTagEnd)
                    break;
                // The value is not used, but it has to be read to bring the stream to the next
                // attribute or the end of the tag.
                if (!in.HtmlReadAttributeValue(true, hasValue, quoted, value, e, t))
                    return TokenizerFailed(e, t, eErr, sErr);
            }
            // Tested after the attributes are consumed, so the stream already stands behind the
            // tag. A prolog pushed here would stay open, as no end tag matches it.
            if (name.IsEmpty() || name[0] == '?' || name[0] == '!')
                continue;
            name.MakeLower();
            if (!closing) {
                stack.push_back(name);
                texts.emplace_back();
                onStart(stack);
            }
            // A self-closing tag was pushed just above and ends at once with empty text, so
            // <Entries/> gives both callbacks. In <a><b></a> the </a> does not match b and is
            // skipped; both stay open and the walk fails at the end of the stream.
            if ((closing && !stack.empty() && stack.back() == name) || (!closing && selfClosing)) {
                if (!onEnd(stack, texts.back(), eErr, sErr))
                    return false;
                stack.pop_back();
                texts.pop_back();
                if (stack.empty())
                    return true; // whatever follows the top element is not read
            }
            continue;
        }
        if (kind == kNerHtmlText) {
            CStringA text;
            if (!in.HtmlReadText(stack.empty(), text, e, t)) {
                // Outside the top element, running out of input while reading text is a normal
                // end, for example after a trailing line break.
                if (e == kNerStreamEnd && stack.empty())
                    return true;
                return TokenizerFailed(e, t, eErr, sErr);
            }
            if (!stack.empty())
                texts.back() += text;
            continue;
        }
        if (kind == kNerHtmlCData) {
            CStringA text;
            // The text is read only to move past it and is not added to texts, so a file name
            // given solely as CDATA counts as empty.
            if (!in.HtmlReadCData(true, text, e, t))
                return TokenizerFailed(e, t, eErr, sErr);
            continue;
        }
        if (kind == kNerHtmlComment) {
            if (!in.HtmlSkipComment(e, t))
                return TokenizerFailed(e, t, eErr, sErr);
            continue;
        }
        return TokenizerFailed(kBadReply, CStringW(u"unexpected markup item"), eErr, sErr);
    }
}

// The element is `leaf` and `parent` is one of the elements around it.
bool Inside(const Stack& s, const char* leaf, const char* parent) {
    if (s.empty() || s.back() != leaf)
        return false;
    // Stops before the last entry, which is the leaf itself: an element is not its own parent.
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] == parent)
            return true;
    }
    return false;
}

// The nearest of File and Directory around the element: 'F', 'D' or 0.
char NearestEntry(const Stack& s) {
    // Goes from the innermost element outwards, so for entries/file/properties/content-length it
    // passes two elements and answers 'F'.
    for (size_t i = s.size(); i-- > 0;) {
        if (s[i] == "file")
            return 'F';
        if (s[i] == "directory")
            return 'D';
    }
    return 0;
}

// Widens byte by byte without decoding UTF-8. The cast through unsigned char keeps the byte 0xE9
// as U+00E9 where a signed char would extend to 0xFFE9.
CStringW ByteText(const CStringA& s) {
    CStringW w;
    for (int i = 0; i < s.GetLength(); ++i)
        w.AppendChar(static_cast<char16_t>(static_cast<unsigned char>(s[i])));
    return w;
}

// Replaces the entity while the text is still bytes, then decodes UTF-8: "R&amp;D" becomes "R&D".
CStringW ListedName(const CStringA& s) {
    CStringA text = s;
    text.Replace("&amp;", "&");
    return NerUtf8ToWide(text);
}

// The stream is opened on the address of copy, so copy must outlive it and stay unchanged while it
// is read.
bool OpenBody(const CStringA& sBody, CStringA& copy, CNerStreamPtr& stream, DWORD& eErr, CStringW& sErr) {
    copy = sBody;
    NerOpenStringReadStream(&copy, stream);
    if (!stream) {
        eErr = kBadReply;
        sErr = u"cannot read the reply";
        return false;
    }
    return true;
}

} // namespace

bool AzureFileListReader(AzureFileListPage& page, CNerStream& in, DWORD& eErr, CStringW& sErr) {
    page.m_items.RemoveAll();
    page.m_sNextMarker.Empty();
    CStringA fileName, sizeText;
    bool haveName = false;
    const auto start = [&](const Stack& s) {
        if (s.back() == "file") {
            fileName.Empty();
            sizeText.Empty();
            haveName = false;
        }
    };
    const auto end = [&](const Stack& s, const CStringA& text, DWORD& e, CStringW& t) {
        // The depth of two accepts only a marker directly under the top element, not one nested in
        // an entry.
        if (Inside(s, "nextmarker", "enumerationresults") && s.size() == 2) {
            page.m_sNextMarker = NerUtf8ToWide(text);
            return true;
        }
        if (!Inside(s, "name", "entries") && !Inside(s, "content-length", "entries") &&
            !Inside(s, "properties", "entries"))
            return true;
        const char entry = NearestEntry(s);
        if (s.back() == "name" && entry == 'F') {
            if (text.IsEmpty()) {
                e = kBadReply;
                t = u"empty file name";
                return false;
            }
            fileName = text;
            haveName = true;
        } else if (s.back() == "name" && entry == 'D') {
            if (text.IsEmpty()) {
                e = kBadReply;
                t = u"empty directory name";
                return false;
            }
            // A directory is complete as soon as its name ends, whereas a file waits for the end
            // of its Properties.
            NerFileInfo fi;
            fi.m_sName = ListedName(text);
            fi.SetIsFolder();
            page.m_items.AddTail(fi);
        } else if (s.back() == "content-length" && entry == 'F') {
            sizeText = text;
        } else if (s.back() == "properties" && entry == 'F' && s.size() >= 2 && s[s.size() - 2] == "file") {
            // The file entry is made here, so Name must come before Properties in the reply, and a
            // File without Properties yields no entry.
            NerFileInfo fi;
            fi.m_sName = ListedName(fileName);
            fi.SetIsFile();
            POSITION added = page.m_items.AddTail(fi);
            int64_t size = 0;
            DWORD pe = 0;
            CStringW pt;
            // haveName is tested first, so a nameless file is reported as such and its size is not
            // parsed. "12" gives size 12; an empty, non-numeric or negative size takes the entry
            // out again and ends the walk.
            if (!haveName || !KrParseInt64(sizeText, "Content-Length", size, pe, pt) || size < 0) {
                page.m_items.RemoveAt(added);
                e = kBadReply;
                // A number such as "-5" can parse and still be refused; when the parser left no
                // text, the raw size is shown instead.
                t = haveName ? u"parsing file size: " + (pt.IsEmpty() ? ByteText(sizeText) : pt)
                             : CStringW(u"empty file name");
                return false;
            }
            page.m_items.GetAt(added).m_nSize = size;
        }
        return true;
    };
    return WalkMarkup(in, start, end, eErr, sErr);
}

bool AzureShareListReader(AzureFileListPage& page, CNerStream& in, DWORD& eErr, CStringW& sErr) {
    // Only the marker is reset, unlike in AzureFileListReader, so passing the same page again
    // collects the shares of several replies in one list.
    page.m_sNextMarker.Empty();
    CStringA name;
    const auto start = [&](const Stack& s) {
        if (s.back() == "share")
            name.Empty();
    };
    const auto end = [&](const Stack& s, const CStringA& text, DWORD&, CStringW&) {
        if (Inside(s, "nextmarker", "enumerationresults") && s.size() == 2) {
            page.m_sNextMarker = NerUtf8ToWide(text);
        } else if (Inside(s, "name", "share") && s[s.size() - 2] == "share") {
            // Held until the enclosing Share ends. The test above wants Name directly under Share,
            // so a Name nested deeper does not replace it.
            name = text;
        } else if (Inside(s, "share", "shares")) {
            NerFileInfo fi;
            fi.m_sName = ByteText(name);
            fi.SetIsFolder();
            page.m_items.AddTail(fi);
        }
        return true;
    };
    return WalkMarkup(in, start, end, eErr, sErr);
}

bool AzureFileErrorReader(AzureFileErrorPair& pair, CNerStream& in, DWORD& eErr, CStringW& sErr) {
    pair.m_sCode.Empty();
    pair.m_sMessage.Empty();
    const auto start = [](const Stack&) {};
    const auto end = [&](const Stack& s, const CStringA& text, DWORD&, CStringW&) {
        if (Inside(s, "code", "error")) {
            pair.m_sCode = ByteText(text);
        } else if (Inside(s, "message", "error")) {
            CNerList<CStringW> lines;
            // Splitting at line breaks and keeping the head turns "Not found\nRequestId:1" into
            // "Not found"; an empty list gives an empty message.
            NerSplitString(ByteText(text), 0, lines, u'\n', true);
            pair.m_sMessage = lines.IsEmpty() ? CStringW() : lines.GetHead();
        }
        return true;
    };
    return WalkMarkup(in, start, end, eErr, sErr);
}

bool AzureFileReadListBody(const CStringA& sBody, AzureFileListPage& page, bool bShares, DWORD& eErr,
                           CStringW& sErr) {
    // Declared before stream so that it is destroyed after it, since the stream reads from this
    // string.
    CStringA copy;
    CNerStreamPtr stream;
    if (!OpenBody(sBody, copy, stream, eErr, sErr))
        return false;
    return bShares ? AzureShareListReader(page, *stream, eErr, sErr) : AzureFileListReader(page, *stream, eErr, sErr);
}

bool AzureFileReadErrorBody(const CStringA& sBody, AzureFileErrorPair& pair, DWORD& eErr, CStringW& sErr) {
    // The same order as in AzureFileReadListBody: the string has to outlive the stream opened on
    // it.
    CStringA copy;
    CNerStreamPtr stream;
    if (!OpenBody(sBody, copy, stream, eErr, sErr))
        return false;
    return AzureFileErrorReader(pair, *stream, eErr, sErr);
}

} // namespace NER
