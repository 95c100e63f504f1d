// kr-server's entry. For now the program only prints its usage: the server modes come later,
// and every other command line ends with a text that says so and a non-zero exit code.
#pragma once

#include "portable/system/ner-cmdargs.h"

namespace NER {

// The usage text that "/help", "--help", "/?" and "-help" print.
const char* KrServerUsageText();
// 0 after the usage, 1 for everything else; the texts go to the standard output and error.
int KrServerWMain(const NerCmdLineArgs& args);

} // namespace NER

using NER::KrServerUsageText;
using NER::KrServerWMain;
