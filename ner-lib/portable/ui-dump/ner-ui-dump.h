// The element dump: a description of an element tree as nested HTML tables, one table per
// element and class level, for diagnosis. This is the portable half: the HTML conventions, the
// texts of properties, values and styles, the base element level, the pane level and the table
// layout's grid; the window layer adds the levels of native elements and windows.
//
// Every text taken from an element (tags, class names, style texts, tooltips, help, image
// descriptions) is HTML-escaped where it is inserted: a file or server name shown in an element
// cannot put markup or script into a dump opened in a browser.
//
// Threads: called on the UI thread of the tree; builds a new text each time.
#pragma once

#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"

namespace NER {

// "<table width=100%", " BGCOLOR='c'" when given, " BORDER=n", " BORDERCOLOR='c'" when given, ">".
CStringW NerUIHtmlTableStart(const CStringW& bgColor, int border, const CStringW& borderColor);
// "<tr><td>label='value'</td></tr>" with label and value escaped.
CStringW NerUIHtmlRow(const CStringW& label, const CStringW& value);
CStringW NerUIHtmlRowInt(const CStringW& label, int value);
// "<tr><td>text</td></tr>": a row without value (the text is escaped).
CStringW NerUIHtmlFlagRow(const CStringW& text);
// "<tr><td>fragment</td></tr>": a nested dump fragment, inserted as it is.
CStringW NerUIHtmlNestedRow(const CStringW& fragment);
// The start of a class level: the table start without border, the "class" row and the nested
// row of the base class's level; the caller adds its own rows and "</table>".
CStringW NerUIHtmlLevelStart(const CStringW& bgColor, const CStringW& className, const CStringW& nested);
// "[name]" for each class, in list order.
CStringW NerUIClassListText(const CNerList<CStringA>& classes);
// "Name(id)", or empty for an id without a name.
CStringW NerUIPropertyIdName(int id);
// The name and id, or the id in decimal when it has no name.
CStringW NerUIPropertyLabel(int id);
// "%d Pixels", "%d%%", "Flexible", "By Content", or empty for another mode.
CStringW NerUICellLengthText(int value, int mode);
// The escape every inserted text goes through.
CStringW NerUIHtmlEscape(const CStringW& text);

} // namespace NER

using NER::NerUICellLengthText;
using NER::NerUIClassListText;
using NER::NerUIHtmlEscape;
using NER::NerUIHtmlFlagRow;
using NER::NerUIHtmlLevelStart;
using NER::NerUIHtmlNestedRow;
using NER::NerUIHtmlRow;
using NER::NerUIHtmlRowInt;
using NER::NerUIHtmlTableStart;
using NER::NerUIPropertyIdName;
using NER::NerUIPropertyLabel;
