// Path variables: folder paths typed by users may hold %NAME% variables, expanded when the
// path is used: the program's table of special folders (%KRDISK%, the volume the program runs
// from, keeps a job portable when program and data travel on a removable disk, and %APPDATA%,
// %DESKTOP%, ...), the environment, and the date and time fields %YYYY% %MM% %DD% %DOW% %WOM%
// %HH% %II% of the local time.
//
// Expansion order: the first %...% token only is looked up in the table (without regard to
// case) and replaced wherever it stands as written; then the environment variables of the whole
// path (names looked up as written, then without regard to case; %COMPUTERNAME% and %USERNAME%
// fall back to the host and account names, which Linux keeps outside the environment); then
// the date and time fields. Text between percent signs that names nothing stays as it is.
//
// Threads: the process-wide table is filled exactly once, by the first expansion, whichever
// thread makes it, and never changes afterwards; any number of threads may expand at once.
#pragma once

#include <cstdint>

#include "portable/collections/ner-map.h"
#include "portable/base/ner-string.h"

namespace NER {

// Variable (upper case, with both percent signs) to value.
using CNerPathVarTable = CNerMap<CStringW, CStringW>;

// The environment expansion fails when its result would pass this many characters (the
// Windows limit of an environment expansion); the path then keeps the table's expansion.
constexpr int kNerMaxExpandedChars = 32767;

// Returns false when the environment expansion failed.
bool NerExpandPathVariables(CStringW& sPath);

// The same over a given table and time (seconds since 1970 UTC, shown in local time).
bool NerExpandPathVariablesWith(const CNerPathVarTable& table, int64_t tNow, CStringW& sPath);

// The table's 20 entries as this system gives them now; empty values where it has none.
void NerFillPathVarTable(CNerPathVarTable& table);

// The computer's name, "-UnknownComputer-" when it cannot be found.
void NerGetComputerName(CStringW& sName);
CStringW NerGetComputerName();

} // namespace NER

using NER::CNerPathVarTable;
using NER::NerExpandPathVariables;
using NER::NerExpandPathVariablesWith;
using NER::NerFillPathVarTable;
using NER::NerGetComputerName;
