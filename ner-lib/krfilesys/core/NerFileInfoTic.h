// The compact Tic form of one file-information record, as the one-file container stores its
// items (and as the own transfer protocol's replies carry them): "[", one-letter keys each with
// its value, "]". NerFileInfoTicReader reads it; the one-file container's OneFileWriteInfo
// writes it.
//
// Keys and the fields they fill: n name, a Windows attribute bits, A stored attribute word,
// b item kind (m_nVolFlags), c creation time, m modification time, s size, d display text, e
// object-id text (m_sComment), f file flag, F folder flag, L link flag, r present flag, i file
// identifier (m_nValue1), y checksum kind, z checksum text. Texts are Tic strings whose bytes
// are taken and given through the file-name codec (ner-path.h), so a name that is not valid
// UTF-8 on the disk it came from keeps its own bytes both ways; valid text is plain UTF-8.
//
// Reading is outside input: keys the reader does not know are skipped with their values, in any
// order, nested values included (to the skipper's depth limit); a bad value fails with the Tic
// reader's text and kind 6. The stored attribute word starts as 4294967295; when "a" was read
// and "A" was not, the folder (0x10), link (0x400) and file (neither) flags follow the Windows
// bits and the stored word becomes those bits.
//
// Threads: pure functions over the caller's stream and record.
#pragma once

#include "portable/formats/ner-stream.h"
#include "portable/system/ner-fileinfo.h"

namespace NER {

// The stream stands before the record's "["; afterwards it stands after its "]". The record is
// cleared first.
bool NerFileInfoTicReader(CNerStream& stream, NerFileInfo& info, DWORD& eErr, CStringW& sErr);

// A Tic string value (":" length ":" bytes "|") of a wide text through the file-name codec, and
// its reader; the caller writes or has read the key.
bool NerPutTicName(CNerStream& stream, const CStringW& text, DWORD& eErr, CStringW& sErr);
bool NerGetTicName(CNerStream& stream, char tag, CStringW& text, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::NerFileInfoTicReader;
using NER::NerGetTicName;
using NER::NerPutTicName;
