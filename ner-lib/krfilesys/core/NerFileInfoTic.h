// The compact Tic form of one file-information record, as the one-file container stores its
// items and the own transfer protocol's replies carry them: "[", one-letter keys each with its
// value, "]". NerFileInfoTicWriter writes the one form both use; NerFileInfoTicReader reads the
// container's copy, GetTicFileInfo a server's. Beside it stand the protocol's other records: the
// extended record, the extended-attribute map, the changed-item record and the name list.
//
// Keys and the fields they fill: n name, a Windows attribute bits, A stored attribute word,
// b item kind (m_nVolFlags), c creation time, m modification time, u the nanoseconds of the
// modification time (written only where the item's store keeps them), s size, d display text, e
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
// A server's records are read as the protocol writes them: every wide text is strict UTF-8 and
// a text that is not fails with kind 6 ("bad UTF-8 sequence ..."), so bytes a peer chose never
// become a name by way of the file-name codec.
//
// Extended record (NerFileInfoEx): a the item-info record, b package flag, c the attribute map,
// d the item's error text, e its error code, f link target, g must-drill-down flag, h owner, i
// ACL text. Attribute map: "[m(", per entry in key order a line feed, the key as a bare Tic text
// and the value as a blob, then ")]"; a key twice fails. Changed item: n path, t kind. Name list:
// "[a<", each name as a bare Tic text, ">]".
//
// Threads: pure functions over the caller's stream and record.
#pragma once

#include "krfilesys/core/KrChangedItem.h"
#include "krfilesys/core/KrFileSys.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-fileinfo.h"

namespace NER {

// The stream stands before the record's "["; afterwards it stands after its "]". The record is
// cleared first.
bool NerFileInfoTicReader(CNerStream& stream, NerFileInfo& info, DWORD& eErr, CStringW& sErr);
// The same with every text strict UTF-8: the reader of a server's item-info records.
bool GetTicFileInfo(CNerStream& stream, NerFileInfo& info, DWORD& eErr, CStringW& sErr);
// Every field in the order above; names through the file-name codec, which is plain UTF-8 for
// valid text.
bool NerFileInfoTicWriter(CNerStream& stream, const NerFileInfo& info, DWORD& eErr, CStringW& sErr);

// The extended record. Reading clears the record first (package flag 0 as well).
bool GetTicFileInfoEx(CNerStream& stream, NerFileInfoEx& info, DWORD& eErr, CStringW& sErr);
bool PutTicFileInfoEx(CNerStream& stream, const NerFileInfoEx& info, DWORD& eErr, CStringW& sErr);
// The attribute map; reading replaces the map's contents.
bool GetTicAttrMap(CNerStream& stream, KrExtAttrMap& map, DWORD& eErr, CStringW& sErr);
bool PutTicAttrMap(CNerStream& stream, const KrExtAttrMap& map, DWORD& eErr, CStringW& sErr);
// The changed-item record; a record without "t" leaves the kind as it was.
bool GetTicChangedItem(CNerStream& stream, ChangedItem& item, DWORD& eErr, CStringW& sErr);
bool PutTicChangedItem(CNerStream& stream, const ChangedItem& item, DWORD& eErr, CStringW& sErr);
// Appends the name list to a request body; reads one back (the list is emptied first).
bool PutTicNameList(CStringA& body, const CNerList<CStringW>& names, DWORD& eErr, CStringW& sErr);
bool GetTicNameList(CNerStream& stream, CNerList<CStringW>& names, DWORD& eErr, CStringW& sErr);

// A Tic string value (":" length ":" bytes "|") of a wide text through the file-name codec, and
// its reader; the caller writes or has read the key.
bool NerPutTicName(CNerStream& stream, const CStringW& text, DWORD& eErr, CStringW& sErr);
bool NerGetTicName(CNerStream& stream, char tag, CStringW& text, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::GetTicAttrMap;
using NER::GetTicChangedItem;
using NER::GetTicFileInfo;
using NER::GetTicFileInfoEx;
using NER::GetTicNameList;
using NER::NerFileInfoTicReader;
using NER::NerFileInfoTicWriter;
using NER::NerGetTicName;
using NER::NerPutTicName;
using NER::PutTicAttrMap;
using NER::PutTicChangedItem;
using NER::PutTicFileInfoEx;
using NER::PutTicNameList;
