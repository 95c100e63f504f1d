// Opening a file of a local folder from a file view: a document goes to the desktop's opener and
// is never run, whatever its mode bits say (a stick mounted with the usual mask marks every file
// executable, so a script named "holiday photo.jpg" would run as the user); a file runs only when
// its name is that of a program, its mode lets it run and the user said yes to the question
// before it, as the temporary copy of a remote program is asked for.
//
// Threads: the caller's; the question is asked through the function handed in.
#pragma once

#include <functional>

#include "portable/base/ner-string.h"

namespace NER {

// A name that Linux programs carry: none of a document's extensions. A name without an
// extension (a leading dot does not count), or one of the extensions of scripts, desktop
// entries and self-running packages.
bool KrNameLooksLikeProgram(const CStringW& sName);

// Opens the local file. A program (by its name, and by its mode or as a desktop entry) is
// opened only when confirm, asked the question, says yes: a no is no failure. Failure: the text
// of the opener's or the program's start.
bool KrOpenLocalFile(const CStringW& sPath, const std::function<bool(const CStringW& sQuestion)>& confirm,
                     CStringW& sErr);

} // namespace NER

using NER::KrNameLooksLikeProgram;
using NER::KrOpenLocalFile;
