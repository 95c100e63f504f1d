// Program-wide values the start-up hands the network library before any connection: the
// program's user-agent text (empty until set: the HTTP client then uses its own).
//
// Threads: set once at start-up; read from any thread afterwards (under a lock, so a test that
// sets it again races with nothing).
#pragma once

#include "portable/base/ner-string.h"

namespace NER {

void NerSetUserAgentText(const CStringA& text);
CStringA NerGetUserAgentText();

} // namespace NER

using NER::NerGetUserAgentText;
using NER::NerSetUserAgentText;
