// The MTP file system: connection, devices, listing and resolution, file operations and
// transfers over the portable-devices layer.
#include "krfilesys/mtp/MtpFileSys.h"

#include <unistd.h>

#include <atomic>
#include <ctime>
#include <new>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"

namespace NER {

namespace {

// Step and lower limit of transfer block sizes: MtpRoundBlockSize works in multiples of it, and
// Disconnect goes back to it as the size for a connection with no transfer opened yet.
constexpr uint32_t kBlockUnit = 32768;

// The length is passed along in both of these conversions, so the copy does not depend on a
// terminating zero.
std::u16string U16(const CStringW& s) {
    return std::u16string(s.GetString(), static_cast<size_t>(s.GetLength()));
}
CStringW W(const std::u16string& s) {
    return CStringW(s.data(), static_cast<int>(s.size()));
}

// A device text cut to the bound; false when it was longer.
bool BoundedText(const std::optional<std::u16string>& value, CStringW& out) {
    out.Empty();
    // A property the device did not give counts as success with an empty text. A caller that must
    // tell absent from empty tests the optional itself, as ListObjects does when it picks between
    // two names.
    if (!value)
        return true;
    // A text over the bound leaves out empty; no shortened form is handed on, and the caller
    // decides what a false result means. ReadCapabilities just drops the text, ListObjects leaves
    // the object out.
    if (value->size() > static_cast<size_t>(MtpFileSys::kMaxPropertyText))
        return false;
    out = W(*value);
    return true;
}

// Why no device manager could be made: mostly that libmtp is not installed.
CStringW ManagerError(HRESULT hr) {
    // This one code gets libmtp's own load error as its text; other codes go through the general
    // system error text.
    if (hr == REGDB_E_CLASSNOTREG)
        return u"MTP devices cannot be reached: " + NerUtf8ToWide(WpdLibmtpError().c_str());
    return u"Cannot create IDeviceManager instance: " + NerGetWin32ErrorText(static_cast<DWORD>(hr));
}

CStringW LastName(const CStringW& sPath) {
    CStringW name;
    NerGetFileName(name, sPath);
    return name;
}
CStringW ParentOf(const CStringW& sPath) {
    CStringW parent;
    NerGetParentPath(parent, sPath);
    return parent;
}

// A temporary name beside a file: its name, a unique text and "._krtmp".
CStringW TempNameFor(const CStringW& sName) {
    // The counter keeps two names apart when one process makes them in the same second, while
    // process id and time separate processes and runs. For a.jpg with process id 0x1a2b, time
    // 0x65000000 and counter 0 the result is a.jpg.1a2b650000000._krtmp.
    static std::atomic<unsigned> next{0};
    CStringW unique;
    unique.Format(u".%x%lx%x", static_cast<unsigned>(getpid()), static_cast<long>(time(nullptr)),
                  next.fetch_add(1));
    return sName + unique + u"._krtmp";
}

// A link is neither file nor folder for these two tests, so the operations built on them refuse
// links.
bool EntryIsFile(const NerFileInfo& info) {
    return info.m_bFile && !info.m_bLink;
}
bool EntryIsFolder(const NerFileInfo& info) {
    return info.m_bFolder && !info.m_bLink;
}

} // namespace

void KrAddMtpFileSysMaker(KrFsPrototypeMakers& makers) {
    // The maker returns null when memory runs out instead of throwing, so its caller has to test
    // the pointer.
    makers.make[static_cast<int>(KrFsKind::Mtp)] = []() -> KrFileSys* {
        return new (std::nothrow) MtpFileSys();
    };
}

// --- helpers -----------------------------------------------------------------------------------

void MtpErrorText(const CStringW& sPrefix, HRESULT hr, CStringW& sErr) {
    // The test looks at the low 16 bits, which hold the error code of an HRESULT, so the busy code
    // matches whatever facility it is wrapped in. Busy and disconnected replace the caller's
    // prefix altogether; other errors keep it.
    if ((static_cast<DWORD>(hr) & 0xFFFF) == kWpdErrorBusy)
        sErr =
            u"Device is busy. MTP device can't execute operations in parallel, so please avoid multiple sync "
            u"jobs or threads.";
    else if (hr == E_WPD_DEVICE_NOT_OPEN)
        sErr = u"Device disconnected. Check your USB cable.";
    else
        sErr = sPrefix + NerGetWin32ErrorText(static_cast<DWORD>(hr));
}

// Rounds down to whole units, with one unit as the least. 100000 / 32768 is 3, which gives 98304;
// 20000 gives 0 units and so becomes 32768, as does a device that asks for 0.
uint32_t MtpRoundBlockSize(uint32_t nAsked) {
    const uint32_t rounded = nAsked / kBlockUnit * kBlockUnit;
    return rounded <= kBlockUnit ? kBlockUnit : rounded;
}

// The result 0 stands for an unknown date, and whatever cannot be expressed is turned into it.
// ListObjects relies on that when it fills a missing creation time from the modification time.
DWORD MtpDateToTime(const std::optional<double>& date) {
    if (!date)
        return 0;
    WpdSystemTime st;
    // Years before 1971 count as no date, which keeps times at or near the epoch from being
    // mistaken for real ones.
    if (!WpdVariantTimeToSystemTime(*date, st) || st.year < 1971)
        return 0;
    int64_t t = 0;
    NerMakeTime(t, false, st.year, st.month, st.day, st.hour, st.minute, st.second, -1);
    // The result has 32 unsigned bits, so a time before 1970 or after early 2106 becomes 0 instead
    // of wrapping round to a wrong date.
    return t < 0 || t > 0xFFFFFFFFll ? 0 : static_cast<DWORD>(t);
}

// Cuts at the first dot, not the last: archive.tar.gz gives archive. A name that begins with a
// dot, such as .nomedia, has it at position 0 and stays whole, so the object name does not become
// empty.
CStringW MtpNewFileObjectName(const CStringW& sFileName) {
    const int dot = sFileName.FindChar(u'.');
    return dot > 0 ? sFileName.Left(dot) : sFileName;
}

// Used for renames, where the extension is taken off by the path helper and not at the first dot
// as for new files.
CStringW MtpRenamedObjectName(const CStringW& sFileName) {
    CStringW out;
    NerRemoveExtension(out, sFileName);
    return out;
}

// Fills the list with the id and display name of each device the manager reports; matching a
// wanted name is left to OpenDevice. An empty list is a success. A failure while names are read
// returns false and may leave the entries read so far in the list.
bool MtpFindDevice(IWpdManager* pManager, CNerList<MtpDeviceEntry>& devices, DWORD& eErr, CStringW& sErr) {
    devices.RemoveAll();
    std::vector<std::u16string> ids;
    HRESULT hr = pManager->GetDevices(ids);
    if (FAILED(hr)) {
        sErr.Format(u"IDeviceManager::GetDevices() failed, error 0x%lx",
                    static_cast<unsigned long>(static_cast<DWORD>(hr)));
        eErr = kNerErrKindNetwork;
        return false;
    }
    for (size_t n = 0; n < ids.size(); ++n) {
        MtpDeviceEntry entry;
        entry.id = ids[n];
        std::u16string name;
        hr = pManager->GetDeviceFriendlyName(ids[n], name);
        // A device without a usable friendly name gets a made-up one from its position in the id
        // list, so the third device becomes "Unnamed MTP device 2". The name can therefore change
        // when other devices come or go. FAILED is tested as well because the first comparison
        // sees just the low 16 bits.
        if ((static_cast<DWORD>(hr) & 0xFFFF) == kWpdErrorInvalidData && FAILED(hr)) {
            entry.name.Format(u"Unnamed MTP device %d", static_cast<int>(n));
        } else if (FAILED(hr)) {
            sErr.Format(u"IDeviceManager::GetDeviceFriendlyName() failed, error 0x%lx",
                        static_cast<unsigned long>(static_cast<DWORD>(hr)));
            eErr = kNerErrKindNetwork;
            return false;
        } else {
            if (name.empty())
                NerAssertReport("MtpFileSys.cpp", __LINE__, 0, u"nLength>0", 0);
            if (name.size() > static_cast<size_t>(MtpFileSys::kMaxPropertyText))
                name.resize(MtpFileSys::kMaxPropertyText);
            entry.name = W(name);
            // Slashes cannot stay in a name that goes into a URL: ParseUrl ends the device name at
            // the first slash, so "A/B" has to become "A_B" to be found again.
            entry.name.ReplaceChar(u'\\', u'_');
            entry.name.ReplaceChar(u'/', u'_');
        }
        devices.AddTail(entry);
    }
    return true;
}

// --- the class -----------------------------------------------------------------------------------

MtpFileSys::MtpFileSys() {
    // Disconnect doubles as the initialiser of the connection fields; with no device yet there is
    // nothing to close. The qualified name calls this class's version directly, without virtual
    // dispatch.
    MtpFileSys::Disconnect();
}

MtpFileSys::~MtpFileSys() {
    MtpFileSys::Disconnect();
}

// The new object starts unconnected and takes over nothing from this one.
KrFileSys* MtpFileSys::NewInstance() {
    return new MtpFileSys();
}

// The move property matches MoveFile, which refuses differing parents, and the server property
// matches ListServers. Ids not named here answer false.
bool MtpFileSys::GetFSpropBool(int id) {
    switch (id) {
    case kKrPropMoveInFolderOnly:
    case kKrPropListsServers:
    case kKrPropDevice:
    case kKrPropNoTempFile:
        return true;
    default:
        return false;
    }
}

CStringW MtpFileSys::GetFsString(int id) {
    if (id == 0)
        return u"Media Devices MTP";
    if (id == 1)
        return u"mtp://";
    return CStringW();
}

// The size follows the latest transfer, since CreateObject and OpenDownload store what the device
// prefers. A caller that wants it for its buffers should ask after opening; before that it is
// 32768.
int MtpFileSys::GetFSpropInt(int id) {
    return id == kKrPropTransferSize ? static_cast<int>(m_nOptimalTransferSize) : 0;
}

void MtpFileSys::Disconnect() {
    if (m_pDevice) {
        // The stream belongs to the open device, so it is dropped before the device is closed and
        // released.
        CloseTransfer();
        m_pDevice->Close();
        m_pDevice.reset();
    }
    m_pTransferStream.reset();
    m_sStorageId.clear();
    m_bReadOnly = false;
    // What was learned about renames holds for one connection, as the next device may well accept
    // them.
    m_bRenameRefused = false;
    m_nOptimalTransferSize = kBlockUnit;
    m_bUploadReplaces = false;
    KrFileSys::Disconnect();
}

bool MtpFileSys::ParseUrl(const CStringW& sUrl, CStringW& sDevice, CStringW& sRoot, CStringW& sErr) {
    const CStringW prefix = u"mtp://";
    if (!sUrl.StartsWithNoCase(prefix)) {
        sErr.Format(u"Bad MTP file system URL prefix, must be %s", prefix.GetString());
        return false;
    }
    const CStringW rest = sUrl.Mid(prefix.GetLength());
    if (rest.IsEmpty()) {
        sErr = u"Empty MTP device name";
        return false;
    }
    sRoot.Empty();
    // The search starts at the second character, so a device name has at least one character.
    const int slash = rest.FindChar(u'/', 1);
    if (slash > 0) {
        sDevice = rest.Left(slash);
        sRoot = rest.Mid(slash);
    } else {
        sDevice = rest;
    }
    if (sRoot.StartsWith(u"/Device")) {
        sErr.Format(u"Deprecated URL structure; use '%s' instead",
                    (prefix + sDevice + sRoot.Mid(7)).GetString());
        return false;
    }
    return true;
}

// Looks the device up afresh by name in the list of attached devices, because the URL holds no id.
// If two devices share a name, the first one listed is opened.
bool MtpFileSys::OpenDevice(const CStringW& sName, DWORD& eErr, CStringW& sErr) {
    eErr = 0;
    std::unique_ptr<IWpdManager> manager;
    HRESULT hr = WpdCreateManager(manager);
    if (FAILED(hr) || !manager) {
        sErr = ManagerError(hr);
        eErr = kNerErrKindGeneral;
        return false;
    }
    CNerList<MtpDeviceEntry> devices;
    if (!MtpFindDevice(manager.get(), devices, eErr, sErr))
        return false;
    // The pointer refers to an entry inside devices, so the list must stay alive and unchanged
    // until Open has used the id.
    const MtpDeviceEntry* found = nullptr;
    for (POSITION pos = devices.GetHeadPosition(); pos;) {
        const MtpDeviceEntry& entry = devices.GetNext(pos);
        CStringW name = entry.name;
        // ListServers writes spaces as underscores, so the same change is made here before
        // comparing: "My Phone" is matched by "my_phone" too, since case is ignored.
        name.ReplaceChar(u' ', u'_');
        if (name.CompareNoCase(sName.GetString()) == 0) {
            found = &entry;
            break;
        }
    }
    if (!found) {
        sErr.Format(u"Device '%s' is not available", sName.GetString());
        eErr = kNerErrKindNetwork;
        return false;
    }
    // The old device goes first, and the new one is kept in a local until Open succeeds. A
    // non-null m_pDevice after this method therefore means an opened device.
    m_pDevice.reset();
    std::unique_ptr<IWpdDevice> device;
    hr = manager->CreateDevice(device);
    if (FAILED(hr) || !device) {
        MtpErrorText(u"Failed to create IPortableDevice instance: ", hr, sErr);
        eErr = kNerErrKindGeneral;
        return false;
    }
    hr = device->Open(found->id);
    if (FAILED(hr)) {
        MtpErrorText(u"On device open (Open): ", hr, sErr);
        eErr = kNerErrKindBadData;
        return false;
    }
    m_pDevice = std::move(device);
    return true;
}

bool MtpFileSys::ReadCapabilities(DWORD& eErr, CStringW& sErr) {
    eErr = 0;
    // The device counts as read-only until its command list shows that objects can be created with
    // data. If the list cannot be read, the flag stays set and Refuse blocks changes.
    m_bReadOnly = true;
    std::vector<WpdKey> commands;
    const HRESULT hr = m_pDevice->GetSupportedCommands(commands);
    if (FAILED(hr)) {
        MtpErrorText(u"Getting device supported commands: ", hr, sErr);
        eErr = kNerErrKindGeneral;
        return false;
    }
    for (const WpdKey& key : commands)
        if (key == kWpdCommandCreateWithData)
            m_bReadOnly = false;
    m_sConnDetails = m_bReadOnly ? CStringW(u" [Read-only]") : CStringW();
    // Without a storage the connection is at the device root, where there is no file system type
    // to show. That is a valid state and not an error.
    if (m_sStorageId.empty())
        return true;
    WpdValues values;
    // The type is just extra text for the connection details, so failing to read it does not fail
    // the connection.
    if (FAILED(m_pDevice->GetValues(m_sStorageId, values)))
        return true;
    CStringW type;
    // The type goes in front of the mark, which brings its own leading space: "FAT32" and "
    // [Read-only]" give "FAT32 [Read-only]".
    if (values.fileSystemType && BoundedText(values.fileSystemType, type))
        m_sConnDetails = type + m_sConnDetails;
    return true;
}

// Drops any earlier connection, then goes from URL to device, storage and capabilities. The order
// matters: FindStorage lists objects and so needs the open device, and ReadCapabilities needs the
// storage id to ask for the file system type.
bool MtpFileSys::Connect(const KrConnectInfo& conn, ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    Disconnect();
    m_Conn = conn;
    m_pProgress = pProgress;
    CStringW device, root;
    if (!ParseUrl(conn.m_sUrl, device, root, sErr)) {
        eErr = kNerErrKindGeneral;
        return false;
    }
    m_sRootUrlPrefix = u"mtp://" + device;
    m_sRootText = m_sRootUrlPrefix;
    if (!OpenDevice(device, eErr, sErr))
        return false;
    m_sRootDir = root;
    NerRemoveTrailingSlash(m_sRootDir);
    // "mtp://Phone/" names the device object itself, which is no storage.
    const bool bSlashOnly = root == u"/";
    m_sConnectRoot = m_sRootDir;
    // A URL with the device name alone connects without a storage: m_sStorageId stays empty, and
    // GetFreeDiskSpace reports an error in that state.
    if (!root.IsEmpty()) {
        if (bSlashOnly) {
            sErr.Format(u"No storage objects in '%s', is root folder valid?",
                        GetRelativePath(CStringW()).GetString());
            eErr = kNerErrKindGeneral;
            return false;
        }
        if (!FindStorage(m_sStorageId, eErr, sErr))
            return false;
    }
    if (!ReadCapabilities(eErr, sErr))
        return false;
    m_nCloseness = 2;
    // Reached once the device is open, its storage is found if a path was given, and its commands
    // are read.
    m_bConnected = true;
    return true;
}

bool MtpFileSys::SetRootDir(const CStringW& sRootDir, DWORD& eErr, CStringW& sErr) {
    if (!KrFileSys::SetRootDir(sRootDir, eErr, sErr))
        return false;
    if (!m_sRootDir.IsEmpty()) {
        // The lookup writes to a local because FindStorage clears its output first; this way a
        // failed lookup leaves the stored id as it was.
        std::u16string storage;
        if (!FindStorage(storage, eErr, sErr))
            return false;
        m_sStorageId = storage;
    }
    // Read again because the new root may lie on another storage with another file system type.
    return ReadCapabilities(eErr, sErr);
}

// Builds one URL for each attached device without opening any of them, using a manager of its own,
// so no connection is needed beforehand.
bool MtpFileSys::ListServers(const KrConnectInfo& conn, CNerList<KrConnectInfo>& servers,
                             ICopyProgress* pProgress, DWORD& eErr, CStringW& sErr) {
    m_Conn = conn;
    m_pProgress = pProgress;
    servers.RemoveAll();
    std::unique_ptr<IWpdManager> manager;
    const HRESULT hr = WpdCreateManager(manager);
    if (FAILED(hr) || !manager) {
        sErr = ManagerError(hr);
        eErr = kNerErrKindGeneral;
        return false;
    }
    CNerList<MtpDeviceEntry> devices;
    if (!MtpFindDevice(manager.get(), devices, eErr, sErr))
        return false;
    for (POSITION pos = devices.GetHeadPosition(); pos;) {
        CStringW name = devices.GetNext(pos).name;
        name.ReplaceChar(u' ', u'_');
        KrConnectInfo server;
        server.m_sUrl = u"mtp://" + name;
        servers.AddTail(server);
    }
    return true;
}

// The object tree starts above the device, and ListObjects gives the device object the fixed name
// "Device". The prefix makes each resolved path begin at that object, so FindChild can walk it
// like any other folder.
CStringW MtpFileSys::GetRelativePath(const CStringW& sPath) {
    return u"/Device" + KrFileSys::GetRelativePath(sPath);
}

// --- listing and resolution ------------------------------------------------------------------------

bool MtpFileSys::ListObjects(const std::u16string& parentId, CNerList<MtpEntry>& entries, DWORD& eErr,
                             CStringW& sErr) {
    // Reads the direct children of one object in batches and turns their properties into entries.
    // An empty parentId stands for the level above the device object, where FindChild begins. On a
    // failure the list may hold a part of the children, so callers use it after success alone.
    entries.RemoveAll();
    eErr = 0;
    if (!m_pDevice) {
        NerAssertReport("MtpFileSys.cpp", __LINE__, 0, u"m_pDevice", 0);
        sErr = u"Not connected";
        eErr = kNerErrKindGeneral;
        return false;
    }
    std::unique_ptr<IWpdEnumObjectIds> ids;
    HRESULT hr = m_pDevice->EnumObjects(parentId, ids);
    if (FAILED(hr) || !ids) {
        MtpErrorText(u"On device content listing (EnumObjects): ", hr, sErr);
        eErr = kNerErrKindBadData;
        return false;
    }
    int nStorages = 0;
    long long nSeen = 0;
    for (;;) {
        std::vector<std::u16string> batch;
        hr = ids->Next(kWpdEnumBatch, batch);
        if (FAILED(hr)) {
            MtpErrorText(u"On device content listing (Next): ", hr, sErr);
            eErr = kNerErrKindBadData;
            return false;
        }
        nSeen += static_cast<long long>(batch.size());
        // The limit is on the running total and ends the loop for a device that keeps sending ids.
        // A folder with exactly the limit still passes.
        if (nSeen > m_nMaxListedObjects) {
            sErr.Format(u"The device lists more than %d objects in one folder", m_nMaxListedObjects);
            eErr = kNerErrKindBadData;
            return false;
        }
        for (const std::u16string& id : batch) {
            MtpEntry entry;
            entry.id = id;
            entry.info.Clear();
            WpdValues values;
            CStringW name;
            // Despite its name the flag also turns false for an unusable size further down; both
            // cases share one message.
            bool bNameFits = true;
            // If the properties cannot be read, the name stays empty and the object is skipped
            // without a message, except for the device object, which gets its name below.
            if (SUCCEEDED(m_pDevice->GetValues(id, values))) {
                CStringW objName, original;
                bNameFits =
                    BoundedText(values.name, objName) && BoundedText(values.originalFileName, original);
                const WpdContentType type = values.contentType.value_or(WpdContentType::GenericFile);
                if (type == WpdContentType::Folder) {
                    entry.info.SetIsFolder();
                    // A folder goes by its original file name if the device gives that property,
                    // and by its object name otherwise. Functional objects use the reverse order.
                    name = values.originalFileName ? original : objName;
                } else if (type == WpdContentType::FunctionalObject) {
                    entry.info.SetIsFolder();
                    name = values.name ? objName : original;
                    if (values.category == WpdCategory::Storage) {
                        // The value 4 marks a storage, and FindStorage tests this bit on its way
                        // up the path.
                        entry.info.m_nVolFlags = 4;
                        // A storage named like a drive, such as "C:", gets a neutral name. The
                        // first becomes "Storage", the next "Storage1", then "Storage2"; storages
                        // with other names are not counted. The numbers follow the device's
                        // listing order.
                        if (name.GetLength() == 2 && name[1] == u':' &&
                            ((name[0] >= u'A' && name[0] <= u'Z') || (name[0] >= u'a' && name[0] <= u'z'))) {
                            if (nStorages == 0)
                                name = u"Storage";
                            else
                                name.Format(u"Storage%d", nStorages);
                            ++nStorages;
                        }
                    }
                } else {
                    entry.info.SetIsFile();
                    // Files are known by the original file name alone, which is why uploads and
                    // renames set it. A file without one is skipped further down.
                    name = original;
                    entry.info.m_nSize = static_cast<LONGLONG>(values.size.value_or(0));
                    // A size above the signed 64-bit maximum turns negative in the cast, and the
                    // object is then left out instead of being listed with a wrong size.
                    if (entry.info.m_nSize < 0)
                        bNameFits = false;
                }
                entry.info.m_nModTime = MtpDateToTime(values.dateModified);
                entry.info.m_nCreTime = MtpDateToTime(values.dateCreated);
                if (entry.info.m_nCreTime == 0)
                    entry.info.m_nCreTime = entry.info.m_nModTime;
            }
            // GetRelativePath depends on this name, so it replaces whatever the device calls
            // itself and also covers unreadable properties.
            if (id == kWpdDeviceObjectId)
                name = u"Device";
            // An object with no name at all is skipped quietly. One whose name was too long also
            // has an empty name here, but goes on to the message below.
            if (name.IsEmpty() && bNameFits)
                continue;
            DWORD eName = 0;
            CStringW sName;
            if (!bNameFits) {
                Message(2, u"An object of the device is left out: its name or size cannot be used");
                continue;
            }
            // Names come from the device and later become parts of paths, so they are checked
            // before being listed. The error goes into locals: one bad name costs that object and
            // not the whole listing.
            if (!KrCheckListedName(name, eName, sName)) {
                Message(2, u"An object of the device is left out: " + sName);
                continue;
            }
            entry.info.m_sName = name;
            entries.AddTail(entry);
        }
        // A batch that is not full is the last one. When the number of children is an exact
        // multiple of the batch size, the end may show up as one more, empty batch.
        if (hr == S_FALSE || batch.size() < kWpdEnumBatch)
            return true;
        // The user's stop request is looked at between full batches. If the progress object gives
        // no error kind, one is filled in so that a false result carries a reason.
        if (m_pProgress && m_pProgress->CheckStop(eErr, sErr)) {
            if (eErr == 0)
                eErr = kNerErrKindStopped;
            return false;
        }
    }
}

// Resolves a path by listing one level after another from the top. For "/Device/Storage/DCIM" it
// lists the top level, then Device, then Storage, and ends with the id of DCIM. Nothing is cached,
// so each part costs a complete listing of its parent folder.
bool MtpFileSys::FindChild(const CStringW& sDevicePath, std::u16string& id, MtpEntry& entry, DWORD& eErr,
                           CStringW& sErr) {
    id.clear();
    eErr = 0;
    std::u16string current;
    MtpEntry found;
    // The empty path is the level above the device object. It has no properties to read, so it is
    // given as a folder with an empty id.
    if (sDevicePath.IsEmpty()) {
        entry.id.clear();
        entry.info.Clear();
        entry.info.SetIsFolder();
        return true;
    }
    int start = 0;
    int index = 0;
    const int n = sDevicePath.GetLength();
    while (start <= n) {
        int slash = sDevicePath.FindChar(u'/', start);
        if (slash < 0)
            slash = n;
        const CStringW part = sDevicePath.Mid(start, slash - start);
        if (part.IsEmpty()) {
            // The leading slash yields an empty first part, which is expected. Empty parts further
            // on, from a double or trailing slash, are reported and then skipped.
            if (index != 0)
                NerAssertReport("MtpFileSys.cpp", __LINE__, 0, u"!part.IsEmpty()", 0);
        } else {
            CNerList<MtpEntry> children;
            if (!ListObjects(current, children, eErr, sErr))
                return false;
            bool bFound = false;
            for (POSITION pos = children.GetHeadPosition(); pos;) {
                const MtpEntry& child = children.GetNext(pos);
                // The comparison is exact, including case, and the first child with the name wins.
                if (child.info.m_sName == part) {
                    // Copied, because the list of children ends with this round of the loop.
                    found = child;
                    current = child.id;
                    bFound = true;
                    break;
                }
            }
            if (!bFound) {
                sErr = u"Not found";
                // This kind is kept apart from device failures: FindStorage, MoveFile and
                // FinishReplace carry on after it and give up on other errors.
                eErr = kNerErrKindNotFound;
                return false;
            }
        }
        ++index;
        start = slash + 1;
    }
    id = current;
    entry = found;
    return true;
}

// Starts at the current root and goes up one parent at a time until it meets an object with the
// storage mark. From "/Device/Storage/DCIM/Camera" it passes Camera and DCIM and stops at Storage.
bool MtpFileSys::FindStorage(std::u16string& storageId, DWORD& eErr, CStringW& sErr) {
    storageId.clear();
    eErr = 0;
    const CStringW start = GetRelativePath(CStringW());
    CStringW path = start;
    while (!path.IsEmpty()) {
        std::u16string id;
        MtpEntry entry;
        if (FindChild(path, id, entry, eErr, sErr)) {
            if (entry.info.m_nVolFlags & 4) {
                storageId = id;
                eErr = 0;
                return true;
            }
        } else if (eErr != kNerErrKindNotFound) {
            // A part that does not exist just moves the search to its parent, so a storage is
            // found even if the root folder itself is absent. Other errors end the search, as the
            // parents would need the same device.
            return false;
        }
        path = ParentOf(path);
    }
    sErr.Format(u"No storage objects in '%s', is root folder valid?", start.GetString());
    eErr = kNerErrKindGeneral;
    return false;
}

// --- file operations ----------------------------------------------------------------------------------

bool MtpFileSys::Refuse(DWORD& eErr, CStringW& sErr) {
    // True means refused, so callers return false on it. When changes are allowed, eErr and sErr
    // are not touched.
    if (!m_bReadOnly)
        return false;
    sErr = u"This MTP device is read-only";
    eErr = kNerErrKindGeneral;
    return true;
}

// The items are handed over after the complete listing has succeeded, so a failure leaves the list
// empty and never half filled.
bool MtpFileSys::ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) {
    items.RemoveAll();
    eErr = 0;
    std::u16string id;
    MtpEntry entry;
    if (!FindChild(GetRelativePath(sPath), id, entry, eErr, sErr))
        return false;
    if (!entry.info.m_bFolder) {
        sErr = u"Not a folder";
        eErr = kNerErrKindGeneral;
        return false;
    }
    CNerList<MtpEntry> children;
    if (!ListObjects(id, children, eErr, sErr))
        return false;
    for (POSITION pos = children.GetHeadPosition(); pos;)
        items.AddTail(children.GetNext(pos).info);
    return true;
}

bool MtpFileSys::GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    std::u16string id;
    MtpEntry entry;
    if (!FindChild(GetRelativePath(sPath), id, entry, eErr, sErr)) {
        // Cleared so that a caller who overlooks the false result does not go on with old data.
        info.Clear();
        return false;
    }
    info = entry.info;
    return true;
}

bool MtpFileSys::GetFreeDiskSpace(const CStringW& sPath, LONGLONG& nFreeToCaller, LONGLONG& nTotal,
                                  LONGLONG& nFree, DWORD& eErr, CStringW& sErr) {
    (void)sPath;
    eErr = 0;
    if (!m_pDevice) {
        NerAssertReport("MtpFileSys.cpp", __LINE__, 0, u"m_pDevice", 0);
        sErr = u"Not connected";
        eErr = kNerErrKindGeneral;
        return false;
    }
    if (m_sStorageId.empty()) {
        sErr = u"Not connected to storage (device root?)";
        eErr = kNerErrKindBadData;
        return false;
    }
    nFreeToCaller = nTotal = nFree = 0;
    WpdValues values;
    // Unreadable properties give success with three zeros, whereas a storage that answers but
    // lacks one of the two figures gives an error below.
    if (FAILED(m_pDevice->GetValues(m_sStorageId, values)))
        return true;
    if (!values.capacity) {
        MtpErrorText(u"Getting free disk space (WPD_STORAGE_CAPACITY): ", E_FAIL, sErr);
        eErr = kNerErrKindBadData;
        return false;
    }
    if (!values.freeSpace) {
        MtpErrorText(u"Getting free disk space (WPD_STORAGE_FREE_SPACE_IN_BYTES): ", E_FAIL, sErr);
        eErr = kNerErrKindBadData;
        return false;
    }
    nTotal = static_cast<LONGLONG>(*values.capacity);
    // The device reports one free figure, which serves both for the caller and for the whole
    // storage.
    nFree = nFreeToCaller = static_cast<LONGLONG>(*values.freeSpace);
    return true;
}

bool MtpFileSys::MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    eErr = 0;
    // Reset first so that a value from an earlier call cannot be taken for the result of this one.
    m_bCreatedAlready = false;
    if (Refuse(eErr, sErr))
        return false;
    const CStringW devicePath = GetRelativePath(sPath);
    std::u16string parentId;
    MtpEntry parent;
    if (!FindChild(ParentOf(devicePath), parentId, parent, eErr, sErr)) {
        // The kind in eErr stays as FindChild set it; just the text is extended to say which
        // lookup failed.
        sErr = u"Parent folder: " + sErr;
        return false;
    }
    if (!EntryIsFolder(parent.info)) {
        sErr = u"Parent is not a folder";
        eErr = kNerErrKindGeneral;
        return false;
    }
    const CStringW name = LastName(devicePath);
    if (!KrCheckListedName(name, eErr, sErr))
        return false;
    CNerList<MtpEntry> children;
    if (!ListObjects(parentId, children, eErr, sErr))
        return false;
    // The names are compared here because the answer depends on what is in the way, and to keep a
    // second object of the same name from being created.
    for (POSITION pos = children.GetHeadPosition(); pos;) {
        const MtpEntry& child = children.GetNext(pos);
        if (child.info.m_sName != name)
            continue;
        // The callers take a folder that is there as made; a file of the name is in the way.
        if (EntryIsFolder(child.info)) {
            m_bCreatedAlready = true;
            return true;
        }
        sErr = u"Item with such name already exists";
        eErr = kNerErrKindBadData;
        return false;
    }
    WpdValues values;
    values.parentId = parentId;
    values.name = U16(name);
    // The listing prefers the original file name for folders, so both properties get the full name
    // and the folder can be found whichever one the device keeps.
    values.originalFileName = U16(name);
    values.contentType = WpdContentType::Folder;
    std::u16string newId;
    const HRESULT hr = m_pDevice->CreateObjectWithPropertiesOnly(values, newId);
    if (FAILED(hr)) {
        MtpErrorText(u"On folder create (Create): ", hr, sErr);
        eErr = kNerErrKindBadData;
        return false;
    }
    return true;
}

bool MtpFileSys::DeleteObject(const std::u16string& id, bool bFalseFails, const CStringW& sPrefix,
                              DWORD& eErr, CStringW& sErr) {
    const HRESULT hr = m_pDevice->Delete(id);
    // S_FALSE is a success code to FAILED, yet means that the delete was not plainly carried out.
    // File deletes pass true to treat it as a failure; DeleteFolder passes false and accepts it.
    if (FAILED(hr) || (bFalseFails && hr != S_OK)) {
        // S_FALSE has no error text of its own, so E_FAIL stands in for it.
        MtpErrorText(sPrefix, hr == S_FALSE ? E_FAIL : hr, sErr);
        eErr = kNerErrKindBadData;
        return false;
    }
    return true;
}

bool MtpFileSys::DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    eErr = 0;
    if (Refuse(eErr, sErr))
        return false;
    std::u16string id;
    MtpEntry entry;
    if (!FindChild(GetRelativePath(sPath), id, entry, eErr, sErr))
        return false;
    // The id alone would let the device delete a folder just as well, so the type is checked
    // before it is handed over.
    if (!EntryIsFile(entry.info)) {
        sErr = u"Refusing to delete folder as file";
        eErr = kNerErrKindBadData;
        return false;
    }
    return DeleteObject(id, true, u"On file delete (Delete): ", eErr, sErr);
}

bool MtpFileSys::DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    eErr = 0;
    if (Refuse(eErr, sErr))
        return false;
    std::u16string id;
    MtpEntry entry;
    if (!FindChild(GetRelativePath(sPath), id, entry, eErr, sErr))
        return false;
    if (!EntryIsFolder(entry.info)) {
        sErr = u"Not a folder";
        eErr = kNerErrKindGeneral;
        return false;
    }
    CNerList<MtpEntry> children;
    if (!ListObjects(id, children, eErr, sErr))
        return false;
    // Nothing is deleted recursively: the caller has to empty the folder first, and gets a kind of
    // its own when it has not.
    if (!children.IsEmpty()) {
        sErr = u"Folder not empty";
        eErr = kNerErrKindNotEmpty;
        return false;
    }
    return DeleteObject(id, false, u"On file delete (Delete): ", eErr, sErr);
}

// Sets both names: "b.jpg" gives the original file name "b.jpg", which ListObjects shows for
// files, and the extension-free object name. The id passed in must be current.
bool MtpFileSys::RenameObject(const std::u16string& id, const CStringW& sNewName, const CStringW& sPrefix,
                              DWORD& eErr, CStringW& sErr) {
    WpdValues values;
    values.originalFileName = U16(sNewName);
    values.name = U16(MtpRenamedObjectName(sNewName));
    const HRESULT hr = m_pDevice->SetValues(id, values);
    if (FAILED(hr)) {
        MtpErrorText(sPrefix, hr, sErr);
        eErr = kNerErrKindBadData;
        return false;
    }
    return true;
}

// Moving is a rename inside one folder. The steps are: put an existing destination aside, rename
// the source, delete what was put aside. If the source cannot be renamed, the destination is given
// its name back.
bool MtpFileSys::MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    if (Refuse(eErr, sErr))
        return false;
    if (sFrom == sTo) {
        sErr = u"Source and destination are the same file";
        eErr = kNerErrKindGeneral;
        return false;
    }
    if (ParentOf(sFrom) != ParentOf(sTo)) {
        sErr = u"Can't move files between folders";
        eErr = kNerErrKindGeneral;
        return false;
    }
    // A change of case alone, such as photo.jpg to Photo.jpg, goes through a temporary name in two
    // moves, so the device is not asked for a rename between names it may hold to be equal. The
    // temporary name differs in more than case, so the inner calls do not come back here.
    if (sFrom.CompareNoCase(sTo.GetString()) == 0) {
        const CStringW temp = ParentOf(sFrom) + u"/" + TempNameFor(LastName(sFrom));
        return MoveFile(sFrom, temp, eErr, sErr) && MoveFile(temp, sTo, eErr, sErr);
    }
    eErr = 0;
    const CStringW toName = LastName(sTo);
    if (!KrCheckListedName(toName, eErr, sErr))
        return false;
    std::u16string id;
    MtpEntry entry;
    if (!FindChild(GetRelativePath(sFrom), id, entry, eErr, sErr))
        return false;
    if (!EntryIsFile(entry.info)) {
        sErr = u"MoveFile target is not a file";
        eErr = kNerErrKindGeneral;
        return false;
    }
    // An existing destination goes aside first and is deleted only once the source has its name.
    std::u16string destId;
    MtpEntry dest;
    CStringW aside;
    if (FindChild(GetRelativePath(sTo), destId, dest, eErr, sErr)) {
        if (!EntryIsFile(dest.info)) {
            sErr = u"MoveFile: delete destination: Refusing to delete folder as file";
            eErr = kNerErrKindBadData;
            return false;
        }
        // A non-empty aside also serves as the sign further down that there is an old file to
        // restore or delete.
        aside = TempNameFor(toName);
        if (!RenameObject(destId, aside, u"MoveFile: put destination aside: ", eErr, sErr))
            return false;
    } else if (eErr != kNerErrKindNotFound) {
        sErr = u"MoveFile: delete destination: " + sErr;
        return false;
    }
    // The lookup of a free destination name leaves the not-found kind behind, which must not
    // remain in a successful result.
    eErr = 0;
    if (!RenameObject(id, toName, u"On file rename (SetValues): ", eErr, sErr)) {
        if (!aside.IsEmpty()) {
            std::u16string asideId;
            MtpEntry asideEntry;
            // The way back uses its own error variables, so the caller still learns why the rename
            // itself failed. If restoring fails too, the text names the file under which the old
            // content can be found.
            DWORD e2 = 0;
            CStringW s2;
            if (!FindChild(GetRelativePath(ParentOf(sTo) + u"/" + aside), asideId, asideEntry, e2, s2) ||
                !RenameObject(asideId, toName, CStringW(), e2, s2))
                sErr += u"; the file it replaced stays as " + aside;
        }
        return false;
    }
    if (!aside.IsEmpty()) {
        // The old file is looked up again by its temporary name and not through the id from before
        // the rename.
        std::u16string asideId;
        MtpEntry asideEntry;
        // The source already has its new name here. A false result from this step means that the
        // replaced file could not be removed, not that the move was undone.
        if (!FindChild(GetRelativePath(ParentOf(sTo) + u"/" + aside), asideId, asideEntry, eErr, sErr) ||
            !DeleteObject(asideId, true, u"MoveFile: delete replaced file: ", eErr, sErr))
            return false;
    }
    return true;
}

bool MtpFileSys::MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    (void)sFrom;
    (void)sTo;
    if (Refuse(eErr, sErr))
        return false;
    sErr = u"Move folder not implemented";
    eErr = kNerErrKindGeneral;
    return false;
}

// --- transfers -----------------------------------------------------------------------------------------

void MtpFileSys::CloseTransfer() {
    // Ends the bookkeeping for both directions and may be called with no transfer running. It
    // neither commits nor cancels: the upload paths call Commit or Cancel on the stream before
    // they come here.
    m_pTransferStream.reset();
    m_bUploadReplaces = false;
    if (m_pProgress) {
        m_pProgress->m_bReportSocketBytes = false;
        m_pProgress->m_nSocketBytes = 0;
    }
    m_nTransferSize = 0;
    m_nTransferDone = 0;
    // The value -1 means no known size, and DownloadBuf then skips its check against the file
    // size.
    m_nDownloadSize = -1;
}

bool MtpFileSys::CreateObject(const CStringW& sFileName, const std::u16string& parentId, ULONGLONG nSize,
                              DWORD& eErr, CStringW& sErr) {
    // There is one stream per connection, so an earlier transfer is ended before a new object is
    // started.
    CloseTransfer();
    WpdValues values;
    values.parentId = parentId;
    values.contentType = WpdContentType::GenericFile;
    values.formatUnspecified = true;
    // The size is told to the device before any data, so the caller has to know the length when
    // opening the upload.
    values.size = nSize;
    values.originalFileName = U16(sFileName);
    values.name = U16(MtpNewFileObjectName(sFileName));
    const time_t now = time(nullptr);
    struct tm tm {};
    NerTimeToTm(static_cast<int64_t>(now), &tm);
    WpdSystemTime st;
    st.year = tm.tm_year + 1900;
    st.month = tm.tm_mon + 1;
    st.day = tm.tm_mday;
    st.hour = tm.tm_hour;
    st.minute = tm.tm_min;
    // A leap second gives 60 in the tm structure; it is lowered to 59 to keep the time valid for
    // the conversion.
    st.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    double date = 0;
    WpdSystemTimeToVariantTime(st, date);
    values.dateCreated = date;
    values.dateModified = date;
    uint32_t optimal = 0;
    std::unique_ptr<IWpdDataStream> stream;
    const HRESULT hr = m_pDevice->CreateObjectWithPropertiesAndData(values, stream, optimal);
    if (FAILED(hr) || !stream) {
        CloseTransfer();
        MtpErrorText(u"New file create (Create): ", hr, sErr);
        eErr = kNerErrKindBadData;
        return false;
    }
    m_pTransferStream = std::move(stream);
    // GetFSpropInt hands this size to callers, who can ask for it once the upload is open.
    m_nOptimalTransferSize = MtpRoundBlockSize(optimal);
    return true;
}

// Checks the target and starts a new object; data follows through UploadBuf and ends with
// CloseUpload. An existing file is replaced in one of two ways, depending on whether an earlier
// rename on this connection has failed.
bool MtpFileSys::OpenUpload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    eErr = 0;
    if (Refuse(eErr, sErr))
        return false;
    // A length with the top bit set was negative before it was passed as unsigned.
    if (static_cast<LONGLONG>(nLength) < 0) {
        NerAssertReport("MtpFileSys.cpp", __LINE__, 0, u"nSize>=0", 0);
        sErr = u"Negative file size on upload";
        eErr = kNerErrKindGeneral;
        return false;
    }
    const CStringW devicePath = GetRelativePath(sPath);
    std::u16string parentId;
    MtpEntry parent;
    if (!FindChild(ParentOf(devicePath), parentId, parent, eErr, sErr)) {
        sErr = u"Parent folder: " + sErr;
        return false;
    }
    if (!EntryIsFolder(parent.info)) {
        sErr = u"Parent object is not folder";
        eErr = kNerErrKindBadData;
        return false;
    }
    const CStringW name = LastName(devicePath);
    if (!KrCheckListedName(name, eErr, sErr))
        return false;
    CNerList<MtpEntry> children;
    if (!ListObjects(parentId, children, eErr, sErr))
        return false;
    // Points into children, which has to stay unchanged until the old file's id has been used.
    const MtpEntry* existing = nullptr;
    for (POSITION pos = children.GetHeadPosition(); pos;) {
        const MtpEntry& child = children.GetNext(pos);
        if (child.info.m_sName == name) {
            existing = &child;
            break;
        }
    }
    if (existing && (existing->info.m_bFolder || existing->info.m_bLink)) {
        sErr = u"Attempting to overwrite folder with file";
        eErr = kNerErrKindBadData;
        return false;
    }
    CStringW target = name;
    bool bReplaces = false;
    // Writing under a temporary name would end in another failed rename, so here the safer order
    // is given up and the new file is written directly under its final name.
    if (existing && m_bRenameRefused) {
        // This device cannot rename: the old file has to go before its name can be written.
        Message(2, u"The device refuses renames: " + name + u" is deleted before its new content is written");
        if (!DeleteObject(existing->id, true, u"Overwriting file (destination delete, Delete): ", eErr, sErr))
            return false;
    } else if (existing) {
        // The old file stays whole until its successor is committed.
        target = TempNameFor(name);
        bReplaces = true;
    }
    if (!CreateObject(target, parentId, nLength, eErr, sErr))
        return false;
    // Set after CreateObject and not before, since that calls CloseTransfer, which clears the
    // flag. FinishReplace would then not run and the new file would keep its temporary name.
    m_bUploadReplaces = bReplaces;
    // Kept as path and names because FinishReplace looks both objects up again after the commit.
    // Without a replacement, the temporary name equals the final one.
    m_sUploadParent = ParentOf(devicePath);
    m_sUploadName = name;
    m_sUploadTemp = target;
    m_nTransferDone = 0;
    m_nTransferSize = nLength;
    if (m_pProgress) {
        m_pProgress->m_bReportSocketBytes = true;
        m_pProgress->m_nSocketBytes = 0;
    }
    return true;
}

// Runs after each block in both directions. When it returns false the stream is still open, so the
// caller has to end the transfer with CloseUpload or CloseDownload.
bool MtpFileSys::ProgressAfterBlock(DWORD& eErr, CStringW& sErr) {
    if (!m_pProgress)
        return true;
    if (m_pProgress->CheckSourceChanged(eErr, sErr))
        return false;
    return m_pProgress->OnProgress(m_nTransferDone, 0, eErr, sErr);
}

bool MtpFileSys::UploadBuf(const void* pData, DWORD nCount, DWORD& eErr, CStringW& sErr) {
    eErr = 0;
    if (!m_pTransferStream) {
        NerAssertReport("MtpFileSys.cpp", __LINE__, 0, u"m_pTransferStream", 0);
        CloseTransfer();
        sErr = u"Object data stream is not open on UploadBuf";
        eErr = kNerErrKindGeneral;
        return false;
    }
    uint32_t written = 0;
    const HRESULT hr = m_pTransferStream->Write(pData, nCount, written);
    // Both failure branches cancel the stream before dropping it, so the unfinished object is
    // given up and later calls find no open stream.
    if (FAILED(hr)) {
        if (hr == STG_E_MEDIUMFULL) {
            sErr = u"No space left on device";
            eErr = kNerErrKindDiskFull;
        } else {
            MtpErrorText(u"File upload (Write): ", hr, sErr);
            eErr = kNerErrKindBadData;
        }
        m_pTransferStream->Cancel();
        CloseTransfer();
        return false;
    }
    // The rest of a short write is not sent again; the upload ends, because the object would
    // otherwise miss bytes in the middle.
    if (written < nCount) {
        NerAssertReport("MtpFileSys.cpp", __LINE__, 0, u"nWritten==nCount", 0);
        sErr.Format(u"Short write to the device: %u bytes given, %u written", static_cast<unsigned>(nCount),
                    static_cast<unsigned>(written));
        eErr = kNerErrKindGeneral;
        m_pTransferStream->Cancel();
        CloseTransfer();
        return false;
    }
    m_nTransferDone += written;
    return ProgressAfterBlock(eErr, sErr);
}

bool MtpFileSys::FinishReplace(DWORD& eErr, CStringW& sErr) {
    // The new content is complete under its temporary name: the old file goes, the new one
    // takes its name.
    std::u16string oldId, newId;
    MtpEntry oldEntry, newEntry;
    const CStringW oldPath = m_sUploadParent + u"/" + m_sUploadName;
    const CStringW tempPath = m_sUploadParent + u"/" + m_sUploadTemp;
    // The old file is looked up again because it may have changed or gone since the upload was
    // opened. If it is gone, the rename goes ahead; if a folder now has the name, the new content
    // stays under its temporary name.
    if (FindChild(oldPath, oldId, oldEntry, eErr, sErr)) {
        if (!EntryIsFile(oldEntry.info)) {
            sErr = u"Attempting to overwrite folder with file";
            eErr = kNerErrKindBadData;
            return false;
        }
        if (!DeleteObject(oldId, true, u"Overwriting file (destination delete, Delete): ", eErr, sErr))
            return false;
    } else if (eErr != kNerErrKindNotFound) {
        return false;
    }
    if (!FindChild(tempPath, newId, newEntry, eErr, sErr)) {
        sErr = u"On upload (new file): " + sErr;
        return false;
    }
    if (!RenameObject(newId, m_sUploadName, u"On upload (Rename): ", eErr, sErr)) {
        // Remembered until Disconnect, so that OpenUpload picks the other way of replacing next
        // time. The old file is already deleted at this point, and the new content under the
        // temporary name is the remaining copy, which is why the message gives that name.
        m_bRenameRefused = true;
        sErr += u"; the device refuses renames, so the new content is kept as " + m_sUploadTemp +
                u" and later uploads delete the old file first";
        return false;
    }
    return true;
}

// With bCommit the data is committed and, for a replacement, the names are swapped. Without it the
// upload is cancelled, and an old file that was waiting to be replaced stays as it was.
bool MtpFileSys::CloseUpload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    eErr = 0;
    if (m_pTransferStream && bCommit) {
        HRESULT hr = m_pTransferStream->Commit();
        // A full device may show up as late as here, so the commit separates that case from other
        // errors just as UploadBuf does.
        if (FAILED(hr)) {
            m_pTransferStream->Cancel();
            CloseTransfer();
            if (hr == STG_E_MEDIUMFULL) {
                sErr = u"No space left on device";
                eErr = kNerErrKindDiskFull;
            } else {
                MtpErrorText(u"On upload (Commit): ", hr, sErr);
                eErr = kNerErrKindBadData;
            }
            return false;
        }
        std::u16string id;
        // The id is not used further, but a failure to get it counts as a failed upload, and the
        // replacement step is then not carried out.
        hr = m_pTransferStream->GetObjectID(id);
        if (FAILED(hr)) {
            CloseTransfer();
            MtpErrorText(u"On upload (Get ID): ", hr, sErr);
            eErr = kNerErrKindBadData;
            return false;
        }
        const bool bReplaces = m_bUploadReplaces;
        // The stream is released before FinishReplace, which lists, deletes and renames on the
        // same device, and an MTP device does not run operations in parallel. The names it needs
        // are kept, as CloseTransfer is called afterwards.
        m_pTransferStream.reset();
        const bool ok = !bReplaces || FinishReplace(eErr, sErr);
        CloseTransfer();
        return ok;
    }
    // Also reached after a failed UploadBuf, which has already dropped the stream. In that case
    // the state is reset once more and the result is true.
    if (m_pTransferStream)
        m_pTransferStream->Cancel();
    CloseTransfer();
    return true;
}

// Changes nothing on the device, so there is no read-only check. The running transfer is ended
// after the path has been resolved to a file; a wrong path leaves it alone.
bool MtpFileSys::OpenDownload(const CStringW& sPath, ULONGLONG nLength, DWORD& eErr, CStringW& sErr) {
    std::u16string id;
    MtpEntry entry;
    if (!FindChild(GetRelativePath(sPath), id, entry, eErr, sErr))
        return false;
    if (!EntryIsFile(entry.info)) {
        sErr = u"Not a file";
        eErr = kNerErrKindGeneral;
        return false;
    }
    CloseTransfer();
    uint32_t optimal = 0;
    std::unique_ptr<IWpdDataStream> stream;
    const HRESULT hr = m_pDevice->GetStream(id, stream, optimal);
    if (FAILED(hr) || !stream) {
        MtpErrorText(u"Opening object stream (GetStream): ", hr, sErr);
        // A plain E_FAIL is reported as a network kind, other codes as bad data; callers see the
        // difference through eErr.
        eErr = hr == E_FAIL ? kNerErrKindNetwork : kNerErrKindBadData;
        return false;
    }
    m_pTransferStream = std::move(stream);
    m_nOptimalTransferSize = MtpRoundBlockSize(optimal);
    // Taken from the listing just made, as the upper limit for what DownloadBuf accepts.
    m_nDownloadSize = entry.info.m_nSize;
    m_nTransferDone = 0;
    m_nTransferSize = nLength;
    if (m_pProgress) {
        m_pProgress->m_bReportSocketBytes = true;
        m_pProgress->m_nSocketBytes = 0;
    }
    return true;
}

bool MtpFileSys::DownloadBuf(void* pBuffer, DWORD nSize, DWORD& nGot, DWORD& eErr, CStringW& sErr) {
    nGot = 0;
    eErr = 0;
    if (!m_pTransferStream) {
        NerAssertReport("MtpFileSys.cpp", __LINE__, 0, u"m_pTransferStream", 0);
        CloseTransfer();
        sErr = u"Object resources/data stream is not open on DownloadBuf";
        eErr = kNerErrKindGeneral;
        return false;
    }
    uint32_t got = 0;
    const HRESULT hr = m_pTransferStream->Read(pBuffer, nSize, got);
    // A count above the buffer size cannot be right and is treated like a read error. As hr is a
    // success code in that case, E_FAIL supplies the text.
    if (FAILED(hr) || got > nSize) {
        CloseTransfer();
        MtpErrorText(u"File download (Read): ", FAILED(hr) ? hr : E_FAIL, sErr);
        eErr = kNerErrKindBadData;
        return false;
    }
    // With a file of 100000 bytes and 98304 already read, a block of 1696 just fits, and one of
    // 1697 ends the download with an error.
    if (m_nDownloadSize >= 0 && m_nTransferDone + static_cast<LONGLONG>(got) > m_nDownloadSize) {
        CloseTransfer();
        sErr = u"File download (Read): the device sent more bytes than the file holds";
        eErr = kNerErrKindBadData;
        return false;
    }
    // Set after both checks, so a rejected block reports 0 bytes. If the progress call below
    // returns false, the count is still that of the block read.
    nGot = got;
    m_nTransferDone += got;
    return ProgressAfterBlock(eErr, sErr);
}

bool MtpFileSys::CloseDownload(bool bCommit, DWORD& eErr, CStringW& sErr) {
    (void)bCommit;
    (void)eErr;
    (void)sErr;
    // A download leaves nothing on the device to commit or undo, so both values of bCommit end in
    // the same way.
    CloseTransfer();
    return true;
}

} // namespace NER
