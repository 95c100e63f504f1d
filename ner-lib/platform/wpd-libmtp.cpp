// The portable-devices layer over libmtp. Devices are found by raw detection and opened
// uncached (every listing asks the device); a device a desktop has claimed fails to open and
// answers busy. Storages are the functional objects below the device object; folders and files
// are known by their object numbers. libmtp moves file data through handler callbacks that it
// drives itself, so a new file's data is gathered in an unnamed temporary file and sent through
// the get-handler at the commit, and a read stream is filled through the put-handler when it is
// opened (never beyond the object's size).
#include "platform/wpd-libmtp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/pathcodec.h"
#include "platform/runlib.h"

namespace NER {

namespace {

// libmtp's calls, taken when the first device manager is made: the library, libusb and libgcrypt
// would otherwise be loaded by every program at its start, for the few jobs with a device.
struct MtpCalls {
    // The types come from libmtp's own header through decltype, which evaluates nothing and so
    // leaves no link-time reference to the library. A further call needs two edits that belong
    // together: a field here and its Take line in TheMtp, or the pointer stays null.
    decltype(&::LIBMTP_Init) Init = nullptr;
    decltype(&::LIBMTP_Detect_Raw_Devices) Detect_Raw_Devices = nullptr;
    decltype(&::LIBMTP_Get_Errorstack) Get_Errorstack = nullptr;
    decltype(&::LIBMTP_Clear_Errorstack) Clear_Errorstack = nullptr;
    decltype(&::LIBMTP_Open_Raw_Device_Uncached) Open_Raw_Device_Uncached = nullptr;
    decltype(&::LIBMTP_Release_Device) Release_Device = nullptr;
    decltype(&::LIBMTP_Get_Storage) Get_Storage = nullptr;
    decltype(&::LIBMTP_Get_Files_And_Folders) Get_Files_And_Folders = nullptr;
    decltype(&::LIBMTP_Get_Friendlyname) Get_Friendlyname = nullptr;
    decltype(&::LIBMTP_Get_Filemetadata) Get_Filemetadata = nullptr;
    decltype(&::LIBMTP_Set_Folder_Name) Set_Folder_Name = nullptr;
    decltype(&::LIBMTP_Set_File_Name) Set_File_Name = nullptr;
    decltype(&::LIBMTP_Create_Folder) Create_Folder = nullptr;
    decltype(&::LIBMTP_Send_File_From_Handler) Send_File_From_Handler = nullptr;
    decltype(&::LIBMTP_Delete_Object) Delete_Object = nullptr;
    decltype(&::LIBMTP_Get_File_To_Handler) Get_File_To_Handler = nullptr;
    decltype(&::LIBMTP_destroy_file_t) destroy_file_t = nullptr;
    decltype(&::LIBMTP_new_file_t) new_file_t = nullptr;
};

// An empty error means that the library was loaded and initialised; otherwise calls must not be
// used, since its pointers may be null. WpdCreateLibmtpManager tests this before it hands out a
// manager.
struct MtpLib {
    MtpCalls calls;
    std::string error;
};

// The loading runs once, at the first call, and C++ makes threads that arrive meanwhile wait for
// it. A failure is kept as well: a library installed later is not seen until the program starts
// again.
const MtpLib& TheMtp() {
    static const MtpLib lib = [] {
        MtpLib l;
        NerRunLib so("libmtp.so.9");
        MtpCalls& c = l.calls;
        so.Take(c.Init, "LIBMTP_Init");
        so.Take(c.Detect_Raw_Devices, "LIBMTP_Detect_Raw_Devices");
        so.Take(c.Get_Errorstack, "LIBMTP_Get_Errorstack");
        so.Take(c.Clear_Errorstack, "LIBMTP_Clear_Errorstack");
        so.Take(c.Open_Raw_Device_Uncached, "LIBMTP_Open_Raw_Device_Uncached");
        so.Take(c.Release_Device, "LIBMTP_Release_Device");
        so.Take(c.Get_Storage, "LIBMTP_Get_Storage");
        so.Take(c.Get_Files_And_Folders, "LIBMTP_Get_Files_And_Folders");
        so.Take(c.Get_Friendlyname, "LIBMTP_Get_Friendlyname");
        so.Take(c.Get_Filemetadata, "LIBMTP_Get_Filemetadata");
        so.Take(c.Set_Folder_Name, "LIBMTP_Set_Folder_Name");
        so.Take(c.Set_File_Name, "LIBMTP_Set_File_Name");
        so.Take(c.Create_Folder, "LIBMTP_Create_Folder");
        so.Take(c.Send_File_From_Handler, "LIBMTP_Send_File_From_Handler");
        so.Take(c.Delete_Object, "LIBMTP_Delete_Object");
        so.Take(c.Get_File_To_Handler, "LIBMTP_Get_File_To_Handler");
        so.Take(c.destroy_file_t, "LIBMTP_destroy_file_t");
        so.Take(c.new_file_t, "LIBMTP_new_file_t");
        // LIBMTP_Init has to precede the other libmtp calls, and the once-only initialisation of
        // lib keeps it from running twice.
        if (so.Ok())
            c.Init();
        else
            l.error = so.Error();
        return l;
    }();
    return lib;
}

// Every device and stream comes from a manager, which is made only with the calls loaded.
const MtpCalls& Mtp() {
    return TheMtp().calls;
}

// The id is the USB bus and device number in decimal, so device 7 on bus 1 becomes "1:7". The
// system gives out the device number at plug-in, so an id is good for the current connection and
// should not be stored as the device's lasting name. Two 10-digit numbers, the colon and the end
// mark take 22 characters, which fits the buffer.
std::u16string RawId(const LIBMTP_raw_device_t& raw) {
    char text[32];
    std::snprintf(text, sizeof text, "%u:%u", static_cast<unsigned>(raw.bus_location),
                  static_cast<unsigned>(raw.devnum));
    return NerPathFromBytes(text);
}

// The attached devices; no device attached is an empty list, not a failure.
HRESULT Detect(LIBMTP_raw_device_t*& raws, int& count) {
    // After a success the caller owns the array and releases it with std::free, which also accepts
    // the null that is left when nothing is attached.
    raws = nullptr;
    count = 0;
    const LIBMTP_error_number_t err = Mtp().Detect_Raw_Devices(&raws, &count);
    if (err == LIBMTP_ERROR_NO_DEVICE_ATTACHED) {
        count = 0;
        return S_OK;
    }
    return err == LIBMTP_ERROR_NONE ? S_OK : WpdResultFromMtpError(err);
}

// The result is in local time, as localtime_r splits t by the process's time zone. A time that
// cannot be split gives 0.
double VariantDateOf(time_t t) {
    struct tm tm {};
    if (!localtime_r(&t, &tm))
        return 0;
    WpdSystemTime st;
    st.year = tm.tm_year + 1900;
    st.month = tm.tm_mon + 1;
    st.day = tm.tm_mday;
    st.hour = tm.tm_hour;
    st.minute = tm.tm_min;
    // tm_sec may be 60 in a leap second, which is brought down to 59 to stay within an ordinary
    // minute.
    st.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    double date = 0;
    WpdSystemTimeToVariantTime(st, date);
    return date;
}

// An unnamed temporary file: the data of a transfer between the caller and libmtp's handlers.
int SpoolFile() {
    // An empty TMPDIR counts as unset. The folder has to hold a whole object, since both
    // directions of a transfer gather the complete data there before passing it on.
    const char* base = std::getenv("TMPDIR");
    const std::string dir = base && *base ? base : "/tmp";
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // Not every file system supports O_TMPFILE. The fallback makes a named file and removes the
    // name at once, so here too the space is given back when the descriptor closes. mkstemp writes
    // the chosen name into path, which is why it gets the writable data(). On failure -1 is
    // returned and the callers read errno.
    std::string path = dir + "/kr-mtp-XXXXXX";
    fd = ::mkstemp(path.data());
    if (fd >= 0)
        ::unlink(path.c_str());
    return fd;
}

// Reads decimal digits from pos on and leaves pos at the first character that is not a digit, so
// the caller decides what may follow. At least one digit is required.
bool ParseNumber(const std::string& text, size_t& pos, uint32_t& out) {
    const size_t start = pos;
    uint64_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + static_cast<uint64_t>(text[pos] - '0');
        // The test runs after each digit, so value is at most 4294967295 before the next
        // multiplication and cannot overflow 64 bits. 4294967295 is accepted; 4294967296 fails at
        // its last digit, with out left unset.
        if (value > 0xFFFFFFFFull)
            return false;
        ++pos;
    }
    out = static_cast<uint32_t>(value);
    return pos > start;
}

class LibmtpDevice;

// A write stream (gathers the data, sends it at the commit) or a read stream (the object's data
// fetched at the open).
class LibmtpStream : public IWpdDataStream {
public:
    // The stream takes over fd and closes it in its destructor. The device is borrowed: a write
    // stream calls back into it at Commit, so the device object must still exist then.
    LibmtpStream(LibmtpDevice* device, int fd, bool write) : m_device(device), m_fd(fd), m_write(write) {}
    ~LibmtpStream() override {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_file)
            Mtp().destroy_file_t(m_file);
    }
    // Nothing reaches the device here; the bytes go to the temporary file until Commit. A block
    // that would pass m_nLimit is refused whole: with a limit of 100 and 90 bytes gathered, a
    // block of 11 gives STG_E_MEDIUMFULL and writes nothing.
    HRESULT Write(const void* data, uint32_t count, uint32_t& written) override {
        written = 0;
        if (!m_write || m_done)
            return E_UNEXPECTED;
        if (m_nBytes + count > m_nLimit)
            return STG_E_MEDIUMFULL;
        const auto* p = static_cast<const char*>(data);
        // write may take less than it was given, so the loop goes on from where it stopped: of 10
        // bytes, 6 may go first and 4 in the next round. An interrupting signal is no failure.
        while (written < count) {
            const ssize_t n = ::write(m_fd, p + written, count - written);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return HRESULT_FROM_WIN32(static_cast<DWORD>(errno));
            }
            written += static_cast<uint32_t>(n);
        }
        m_nBytes += written;
        return S_OK;
    }
    // One read from the temporary file, which GetStream has filled and rewound. The end of the
    // data is S_OK with got 0, not an error, and got may be less than count before that.
    HRESULT Read(void* buffer, uint32_t count, uint32_t& got) override {
        got = 0;
        if (m_write)
            return E_UNEXPECTED;
        const ssize_t n = ::read(m_fd, buffer, count);
        if (n < 0)
            return HRESULT_FROM_WIN32(static_cast<DWORD>(errno));
        got = static_cast<uint32_t>(n);
        return S_OK;
    }
    HRESULT Commit() override;
    // The device has seen nothing of the new object yet, so marking the stream done is enough:
    // Write and Commit refuse from then on, and the destructor drops the gathered data.
    HRESULT Cancel() override {
        m_done = true;
        return S_OK;
    }
    // The id exists once SendFile has succeeded; before the commit, after a failed one and on a
    // read stream this gives E_UNEXPECTED.
    HRESULT GetObjectID(std::u16string& id) override {
        if (m_newId.empty())
            return E_UNEXPECTED;
        id = m_newId;
        return S_OK;
    }

    // libmtp calls this repeatedly during SendFile, with the stream as priv. The file offset
    // carries the position from one call to the next, which is why SendFile must rewind first. It
    // is static because libmtp takes a plain function pointer.
    static uint16_t GetData(void*, void* priv, uint32_t wantlen, unsigned char* data, uint32_t* gotlen) {
        auto* self = static_cast<LibmtpStream*>(priv);
        const ssize_t n = ::read(self->m_fd, data, wantlen);
        if (n < 0)
            return LIBMTP_HANDLER_RETURN_ERROR;
        *gotlen = static_cast<uint32_t>(n);
        return LIBMTP_HANDLER_RETURN_OK;
    }
    // The receiving counterpart, called by libmtp while GetStream runs. m_nBytes adds up the
    // blocks, so the limit holds for the whole object and not just for one block. Returning the
    // error value makes libmtp give up the transfer, and GetStream then fails.
    static uint16_t PutData(void*, void* priv, uint32_t sendlen, unsigned char* data, uint32_t* putlen) {
        auto* self = static_cast<LibmtpStream*>(priv);
        // Never more than the object said it holds.
        if (self->m_nBytes + sendlen > self->m_nLimit)
            return LIBMTP_HANDLER_RETURN_ERROR;
        uint32_t done = 0;
        while (done < sendlen) {
            const ssize_t n = ::write(self->m_fd, data + done, sendlen - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return LIBMTP_HANDLER_RETURN_ERROR;
            }
            done += static_cast<uint32_t>(n);
        }
        self->m_nBytes += done;
        *putlen = done;
        return LIBMTP_HANDLER_RETURN_OK;
    }

    LibmtpDevice* m_device;
    int m_fd;
    bool m_write;
    // Set by Commit, successful or not, and by Cancel; a write stream is used for one object and
    // cannot be started again.
    bool m_done = false;
    // The bytes now in the temporary file, put there by Write for a new object or by PutData for a
    // fetched one. At the commit it becomes the object's size.
    uint64_t m_nBytes = 0;
    // The most m_nBytes may reach: the storage's free space for a write stream, the object's
    // reported size for a read stream.
    uint64_t m_nLimit = 0;
    LIBMTP_file_t* m_file = nullptr; // the new object's record
    std::u16string m_newId;
};

class LibmtpEnum : public IWpdEnumObjectIds {
public:
    explicit LibmtpEnum(std::vector<std::u16string> ids) : m_ids(std::move(ids)) {}
    // S_FALSE tells that fewer ids than wanted were left. With 5 ids asked for in twos, the
    // answers are 2, 2 and 1 ids, the last with S_FALSE. With 4 ids the third call gives an empty
    // list and S_FALSE, so a caller must use the ids before it looks at the result.
    HRESULT Next(uint32_t want, std::vector<std::u16string>& ids) override {
        ids.clear();
        while (ids.size() < want && m_pos < m_ids.size())
            ids.push_back(m_ids[m_pos++]);
        return ids.size() == want ? S_OK : S_FALSE;
    }

private:
    std::vector<std::u16string> m_ids;
    size_t m_pos = 0;
};

// Holds one open libmtp device and the values of its last listing. Methods that need the device
// answer E_WPD_DEVICE_NOT_OPEN until Open succeeds. There is no lock around the handle or the
// cached values, which streams also reach through SendFile.
class LibmtpDevice : public IWpdDevice {
public:
    ~LibmtpDevice() override { Close(); }

    // The device's last error as a result, the stack emptied.
    HRESULT LastError(HRESULT otherwise = E_FAIL) {
        // The first entry of the stack decides the result. Clearing the stack afterwards matters,
        // since an old entry would otherwise be reported for a later call. When libmtp recorded
        // nothing, or something that maps to success, the caller's otherwise is returned;
        // EnumObjects passes S_OK to tell an empty folder from a failure.
        HRESULT hr = otherwise;
        if (m_device) {
            if (LIBMTP_error_t* stack = Mtp().Get_Errorstack(m_device))
                hr = WpdResultFromMtpError(stack->errornumber);
            Mtp().Clear_Errorstack(m_device);
        }
        return FAILED(hr) ? hr : otherwise;
    }

    // Detection is run again, because the id only names a place on the bus and libmtp opens from a
    // raw device record. When no attached device has the id, the result is Windows error 2, file
    // not found.
    HRESULT Open(const std::u16string& deviceId) override {
        Close();
        LIBMTP_raw_device_t* raws = nullptr;
        int count = 0;
        if (HRESULT hr = Detect(raws, count); FAILED(hr))
            return hr;
        HRESULT result = HRESULT_FROM_WIN32(2);
        for (int i = 0; i < count; ++i) {
            if (RawId(raws[i]) != deviceId)
                continue;
            m_device = Mtp().Open_Raw_Device_Uncached(&raws[i]);
            // A device another program holds cannot be opened.
            result = m_device ? S_OK : kWpdResultBusy;
            break;
        }
        std::free(raws);
        return result;
    }
    HRESULT Close() override {
        if (m_device)
            Mtp().Release_Device(m_device);
        m_device = nullptr;
        m_values.clear();
        return S_OK;
    }

    // Has libmtp read the storage list anew into m_device->storage, so that free space and access
    // rights are current when the callers walk it. m_device must not be null here.
    HRESULT Storages() {
        if (Mtp().Get_Storage(m_device, LIBMTP_STORAGE_SORTBY_NOTSORTED) != 0)
            return LastError();
        return S_OK;
    }

    HRESULT GetSupportedCommands(std::vector<WpdKey>& commands) override {
        commands.clear();
        if (!m_device)
            return E_WPD_DEVICE_NOT_OPEN;
        if (HRESULT hr = Storages(); FAILED(hr))
            return hr;
        // Deleting is offered without looking at the storages; creating needs one writable
        // storage, and the loop stops at the first so that the command is listed once.
        commands.push_back(kWpdCommandDelete);
        // Writable when a storage is (access capability 0: read and write).
        for (LIBMTP_devicestorage_t* s = m_device->storage; s; s = s->next)
            if (s->AccessCapability == 0) {
                commands.push_back(kWpdCommandCreateWithData);
                break;
            }
        return S_OK;
    }

    HRESULT EnumObjects(const std::u16string& parentId, std::unique_ptr<IWpdEnumObjectIds>& out) override {
        std::vector<std::u16string> ids;
        // An empty parent asks for the root, which is the device object itself. This is answered
        // without an open device and leaves the cached values alone.
        if (parentId.empty()) {
            ids.push_back(kWpdDeviceObjectId);
            out = std::make_unique<LibmtpEnum>(std::move(ids));
            return S_OK;
        }
        if (!m_device)
            return E_WPD_DEVICE_NOT_OPEN;
        char kind = 0;
        uint32_t storage = 0, item = 0;
        if (!WpdMtpParseId(parentId, kind, storage, item))
            return HRESULT_FROM_WIN32(2);
        // The cache covers one listing only. Dropping the old values keeps memory bounded and
        // keeps GetValues from answering with the details of an earlier folder.
        m_values.clear();
        if (kind == 'd') {
            if (HRESULT hr = Storages(); FAILED(hr))
                return hr;
            for (LIBMTP_devicestorage_t* s = m_device->storage; s; s = s->next) {
                ids.push_back(WpdMtpStorageId(s->id));
                m_values[ids.back()] = WpdValuesFromMtpStorage(*s);
            }
        } else {
            LIBMTP_file_t* files = Mtp().Get_Files_And_Folders(
                m_device, storage, kind == 's' ? LIBMTP_FILES_AND_FOLDERS_ROOT : item);
            if (!files) {
                // libmtp returns null for an empty folder as well as for a failure; the error
                // stack tells them apart. With no error recorded, the loop below does nothing and
                // the caller gets an empty listing.
                const HRESULT hr = LastError(S_OK);
                if (FAILED(hr))
                    return hr;
            }
            while (files) {
                // The link is read before the record is destroyed, as destroy_file_t frees one
                // record and not the rest of the list.
                LIBMTP_file_t* next = files->next;
                ids.push_back(WpdMtpObjectId(files->storage_id, files->item_id));
                m_values[ids.back()] = WpdValuesFromMtpFile(*files);
                Mtp().destroy_file_t(files);
                files = next;
            }
        }
        out = std::make_unique<LibmtpEnum>(std::move(ids));
        return S_OK;
    }

    // Answers from the last listing where it can, which saves a request to the device for each
    // listed object. Such values are as old as that listing, a storage's free space included.
    // Other ids are asked from the device and are not added to the cache.
    HRESULT GetValues(const std::u16string& objectId, WpdValues& out) override {
        if (!m_device)
            return E_WPD_DEVICE_NOT_OPEN;
        if (objectId == kWpdDeviceObjectId) {
            out = WpdValues();
            out.contentType = WpdContentType::FunctionalObject;
            // The text is allocated by libmtp and freed here. A device without a friendly name
            // still succeeds, with name left unset.
            if (char* name = Mtp().Get_Friendlyname(m_device)) {
                out.name = NerPathFromBytes(name);
                std::free(name);
            }
            return S_OK;
        }
        const auto it = m_values.find(objectId);
        if (it != m_values.end()) {
            out = it->second;
            return S_OK;
        }
        char kind = 0;
        uint32_t storage = 0, item = 0;
        if (!WpdMtpParseId(objectId, kind, storage, item))
            return HRESULT_FROM_WIN32(2);
        if (kind == 's') {
            if (HRESULT hr = Storages(); FAILED(hr))
                return hr;
            for (LIBMTP_devicestorage_t* s = m_device->storage; s; s = s->next)
                if (s->id == storage) {
                    out = WpdValuesFromMtpStorage(*s);
                    return S_OK;
                }
            return HRESULT_FROM_WIN32(2);
        }
        LIBMTP_file_t* file = Mtp().Get_Filemetadata(m_device, item);
        if (!file)
            return LastError(HRESULT_FROM_WIN32(2));
        out = WpdValuesFromMtpFile(*file);
        Mtp().destroy_file_t(file);
        return S_OK;
    }

    HRESULT SetValues(const std::u16string& objectId, const WpdValues& values) override {
        if (!m_device)
            return E_WPD_DEVICE_NOT_OPEN;
        char kind = 0;
        uint32_t storage = 0, item = 0;
        if (!WpdMtpParseId(objectId, kind, storage, item) || kind != 'o')
            return HRESULT_FROM_WIN32(2);
        // The file name is the one value that can be changed here; a request without it succeeds
        // and does nothing.
        if (!values.originalFileName)
            return S_OK;
        const std::string name = NerPathToBytes(*values.originalFileName);
        LIBMTP_file_t* file = Mtp().Get_Filemetadata(m_device, item);
        if (!file)
            return LastError(HRESULT_FROM_WIN32(2));
        int rc = 0;
        if (file->filetype == LIBMTP_FILETYPE_FOLDER) {
            // libmtp renames folders through a different record, so one is filled from the file
            // record. It borrows the filename pointer: handing folder.name back after the call
            // lets destroy_file_t free the text that is valid now, exactly once. The folder record
            // is on the stack and must not be destroyed through libmtp.
            LIBMTP_folder_t folder{};
            folder.folder_id = file->item_id;
            folder.parent_id = file->parent_id;
            folder.storage_id = file->storage_id;
            folder.name = file->filename;
            rc = Mtp().Set_Folder_Name(m_device, &folder, name.c_str());
            file->filename = folder.name; // the call may have replaced the text
        } else {
            rc = Mtp().Set_File_Name(m_device, file, name.c_str());
        }
        Mtp().destroy_file_t(file);
        m_values.clear();
        return rc == 0 ? S_OK : LastError();
    }

    // Makes a folder, whatever content type the values give. A parent that is a storage becomes
    // parent number 0, its top level; the device object cannot be a parent.
    HRESULT CreateObjectWithPropertiesOnly(const WpdValues& values, std::u16string& newId) override {
        if (!m_device)
            return E_WPD_DEVICE_NOT_OPEN;
        char kind = 0;
        uint32_t storage = 0, item = 0;
        if (!values.parentId || !values.originalFileName ||
            !WpdMtpParseId(*values.parentId, kind, storage, item) || kind == 'd')
            return E_INVALIDARG;
        // The name is a local copy because Create_Folder takes a writable text and may change it
        // to suit the device.
        std::string name = NerPathToBytes(*values.originalFileName);
        const uint32_t id = Mtp().Create_Folder(m_device, name.data(), kind == 's' ? 0 : item, storage);
        if (id == 0)
            return LastError();
        m_values.clear();
        newId = WpdMtpObjectId(storage, id);
        return S_OK;
    }

    HRESULT CreateObjectWithPropertiesAndData(const WpdValues& values, std::unique_ptr<IWpdDataStream>& out,
                                              uint32_t& optimal) override {
        if (!m_device)
            return E_WPD_DEVICE_NOT_OPEN;
        char kind = 0;
        uint32_t storage = 0, item = 0;
        if (!values.parentId || !values.originalFileName ||
            !WpdMtpParseId(*values.parentId, kind, storage, item) || kind == 'd')
            return E_INVALIDARG;
        const int fd = SpoolFile();
        if (fd < 0)
            return HRESULT_FROM_WIN32(static_cast<DWORD>(errno));
        auto stream = std::make_unique<LibmtpStream>(this, fd, true);
        // The record belongs to the stream from the start, so the early returns below free it
        // along with the temporary file.
        stream->m_file = Mtp().new_file_t();
        if (!stream->m_file)
            return E_OUTOFMEMORY;
        // destroy_file_t releases the name with free, so it must come from malloc, as strdup's
        // copy does.
        stream->m_file->filename = ::strdup(NerPathToBytes(*values.originalFileName).c_str());
        stream->m_file->parent_id = kind == 's' ? 0 : item;
        stream->m_file->storage_id = storage;
        stream->m_file->filetype = LIBMTP_FILETYPE_UNKNOWN;
        // The storage's free space bounds what the stream takes.
        stream->m_nLimit = UINT64_MAX;
        // If the storages cannot be read, or none has this number, the limit stays at the largest
        // value and the device itself decides at the commit. A size announced beyond the limit is
        // refused before any data is gathered; without one, Write finds the excess.
        if (HRESULT hr = Storages(); SUCCEEDED(hr))
            for (LIBMTP_devicestorage_t* s = m_device->storage; s; s = s->next)
                if (s->id == storage)
                    stream->m_nLimit = s->FreeSpaceInBytes;
        if (values.size && *values.size > stream->m_nLimit)
            return STG_E_MEDIUMFULL;
        optimal = 1u << 20;
        out = std::move(stream);
        return S_OK;
    }

    // Called by the stream's Commit. The writes left the file offset at the end, so it goes back
    // to 0 for GetData, and filesize must be set first because MTP announces the size before the
    // data.
    HRESULT SendFile(LibmtpStream& stream) {
        if (!m_device)
            return E_WPD_DEVICE_NOT_OPEN;
        if (::lseek(stream.m_fd, 0, SEEK_SET) != 0)
            return E_FAIL;
        stream.m_file->filesize = stream.m_nBytes;
        if (Mtp().Send_File_From_Handler(m_device, &LibmtpStream::GetData, &stream, stream.m_file, nullptr,
                                         nullptr) != 0)
            return LastError();
        // The new object makes the cached listing out of date. libmtp has put the object's number
        // into the record during the send, so the id can be built without another request.
        m_values.clear();
        stream.m_newId = WpdMtpObjectId(stream.m_file->storage_id, stream.m_file->item_id);
        return S_OK;
    }

    HRESULT Delete(const std::u16string& objectId) override {
        if (!m_device)
            return E_WPD_DEVICE_NOT_OPEN;
        char kind = 0;
        uint32_t storage = 0, item = 0;
        if (!WpdMtpParseId(objectId, kind, storage, item) || kind != 'o')
            return HRESULT_FROM_WIN32(2);
        m_values.clear();
        return Mtp().Delete_Object(m_device, item) == 0 ? S_OK : LastError();
    }

    HRESULT GetStream(const std::u16string& objectId, std::unique_ptr<IWpdDataStream>& out,
                      uint32_t& optimal) override {
        if (!m_device)
            return E_WPD_DEVICE_NOT_OPEN;
        char kind = 0;
        uint32_t storage = 0, item = 0;
        if (!WpdMtpParseId(objectId, kind, storage, item) || kind != 'o')
            return E_FAIL;
        LIBMTP_file_t* file = Mtp().Get_Filemetadata(m_device, item);
        if (!file)
            return LastError();
        // The size is needed before the transfer starts, as PutData checks against it. For a size
        // of 10, blocks of 6 and 6 bytes fail at the second, since 12 is more than 10.
        const uint64_t size = file->filesize;
        Mtp().destroy_file_t(file);
        const int fd = SpoolFile();
        if (fd < 0)
            return HRESULT_FROM_WIN32(static_cast<DWORD>(errno));
        auto stream = std::make_unique<LibmtpStream>(this, fd, false);
        stream->m_nLimit = size;
        // The whole object is fetched before this returns, so opening a large file takes as long
        // as its transfer. On failure the unique_ptr closes the temporary file and out is not set.
        if (Mtp().Get_File_To_Handler(m_device, item, &LibmtpStream::PutData, stream.get(), nullptr,
                                      nullptr) != 0)
            return LastError();
        if (::lseek(fd, 0, SEEK_SET) != 0)
            return E_FAIL;
        optimal = 1u << 20;
        out = std::move(stream);
        return S_OK;
    }

private:
    // Null while closed. Owned: Close releases it, and both the destructor and a new Open go
    // through Close.
    LIBMTP_mtpdevice_t* m_device = nullptr;
    // The values of the last listing's objects: libmtp reads them with the listing.
    std::map<std::u16string, WpdValues> m_values;
};

// Defined here because it needs the complete LibmtpDevice. The stream counts as done even when the
// send fails, so the caller has to create a new stream to try again.
HRESULT LibmtpStream::Commit() {
    if (!m_write || m_done)
        return E_UNEXPECTED;
    const HRESULT hr = m_device->SendFile(*this);
    m_done = true;
    return hr;
}

class LibmtpManager : public IWpdManager {
public:
    HRESULT GetDevices(std::vector<std::u16string>& deviceIds) override {
        deviceIds.clear();
        LIBMTP_raw_device_t* raws = nullptr;
        int count = 0;
        if (HRESULT hr = Detect(raws, count); FAILED(hr))
            return hr;
        for (int i = 0; i < count; ++i)
            deviceIds.push_back(RawId(raws[i]));
        std::free(raws);
        return S_OK;
    }
    // The vendor and product of the device's entry in libmtp's table: naming it needs no open.
    HRESULT GetDeviceFriendlyName(const std::u16string& deviceId, std::u16string& name) override {
        LIBMTP_raw_device_t* raws = nullptr;
        int count = 0;
        if (HRESULT hr = Detect(raws, count); FAILED(hr))
            return hr;
        HRESULT result = HRESULT_FROM_WIN32(2);
        for (int i = 0; i < count; ++i) {
            if (RawId(raws[i]) != deviceId)
                continue;
            const char* vendor = raws[i].device_entry.vendor;
            const char* product = raws[i].device_entry.product;
            // The blank is put in only when both parts exist, so "V" and "P" give "V P", while
            // either alone gives just itself. With neither, the result is kWpdResultNoName.
            const std::string text =
                std::string(vendor ? vendor : "") + (vendor && product ? " " : "") + (product ? product : "");
            result = text.empty() ? kWpdResultNoName : S_OK;
            name = NerPathFromBytes(text);
            break;
        }
        std::free(raws);
        return result;
    }
    // The device is handed out closed; the caller names the one it wants in Open.
    HRESULT CreateDevice(std::unique_ptr<IWpdDevice>& out) override {
        out = std::make_unique<LibmtpDevice>();
        return S_OK;
    }
};

} // namespace

// Storage 65537 becomes "s65537". WpdMtpParseId reads this form back, so the two must change
// together.
std::u16string WpdMtpStorageId(uint32_t storage) {
    return NerPathFromBytes("s" + std::to_string(storage));
}

// Object 42 on storage 65537 becomes "o65537:42". The storage is part of the id because listing a
// folder and creating something in it need both numbers.
std::u16string WpdMtpObjectId(uint32_t storage, uint32_t item) {
    return NerPathFromBytes("o" + std::to_string(storage) + ":" + std::to_string(item));
}

// The whole text must match: "o65537:42" gives kind o, storage 65537 and item 42, while "o65537",
// "s1x" and "s" fail. The outputs may have been changed by a failed parse, so they count only when
// the result is true. For the device object and a storage, item stays 0.
bool WpdMtpParseId(const std::u16string& id, char& kind, uint32_t& storage, uint32_t& item) {
    storage = item = 0;
    if (id == kWpdDeviceObjectId) {
        kind = 'd';
        return true;
    }
    const std::string text = NerPathToBytes(id);
    if (text.empty())
        return false;
    kind = text[0];
    size_t pos = 1;
    if (kind == 's')
        return ParseNumber(text, pos, storage) && pos == text.size();
    if (kind == 'o')
        return ParseNumber(text, pos, storage) && pos < text.size() && text[pos++] == ':' &&
               ParseNumber(text, pos, item) && pos == text.size();
    return false;
}

WpdValues WpdValuesFromMtpFile(const LIBMTP_file_t& file) {
    WpdValues v;
    const std::u16string name = file.filename ? NerPathFromBytes(file.filename) : std::u16string();
    if (file.filename) {
        v.originalFileName = name;
        v.name = name;
    }
    // libmtp may give the top level as 0 or as its root constant; both become the storage's id, so
    // that walking up the parents leads from the object to its storage.
    v.parentId = file.parent_id == 0 || file.parent_id == LIBMTP_FILES_AND_FOLDERS_ROOT
                     ? WpdMtpStorageId(file.storage_id)
                     : WpdMtpObjectId(file.storage_id, file.parent_id);
    if (file.filetype == LIBMTP_FILETYPE_FOLDER) {
        v.contentType = WpdContentType::Folder;
    } else {
        v.contentType = WpdContentType::GenericFile;
        v.size = file.filesize;
        // The display name drops the last extension while originalFileName keeps it: "a.tar.gz"
        // shows as "a.tar". A dot in first place is no extension, so ".config" stays whole.
        // Folders keep their full name and get no size.
        const size_t dot = name.rfind(u'.');
        if (file.filename && dot != std::u16string::npos && dot > 0)
            v.name = name.substr(0, dot);
    }
    // A time of 0 or less is taken as not known and leaves the date unset.
    if (file.modificationdate > 0)
        v.dateModified = VariantDateOf(file.modificationdate);
    return v;
}

WpdValues WpdValuesFromMtpStorage(const LIBMTP_devicestorage_t& storage) {
    WpdValues v;
    v.contentType = WpdContentType::FunctionalObject;
    v.category = WpdCategory::Storage;
    // The description is preferred, with the volume identifier as the fallback when it is null or
    // empty. If that is missing too, the storage has no name.
    const char* name = storage.StorageDescription && *storage.StorageDescription ? storage.StorageDescription
                                                                                 : storage.VolumeIdentifier;
    if (name && *name)
        v.name = NerPathFromBytes(name);
    v.capacity = storage.MaxCapacity;
    v.freeSpace = storage.FreeSpaceInBytes;
    // The MTP file-system codes: 1 flat, 2 hierarchical, 3 DCF.
    switch (storage.FilesystemType) {
    case 1:
        v.fileSystemType = u"Flat";
        break;
    case 2:
        v.fileSystemType = u"Hierarchical";
        break;
    case 3:
        v.fileSystemType = u"DCF";
        break;
    default:
        break;
    }
    return v;
}

// Used both for the result of a detection and for the first entry of a device's error stack. Codes
// without a case of their own become E_FAIL.
HRESULT WpdResultFromMtpError(LIBMTP_error_number_t error) {
    switch (error) {
    case LIBMTP_ERROR_NONE:
        return S_OK;
    case LIBMTP_ERROR_NO_DEVICE_ATTACHED:
    case LIBMTP_ERROR_USB_LAYER:
        return E_WPD_DEVICE_NOT_OPEN;
    case LIBMTP_ERROR_STORAGE_FULL:
        return STG_E_MEDIUMFULL;
    case LIBMTP_ERROR_CONNECTING:
        return kWpdResultBusy;
    case LIBMTP_ERROR_MEMORY_ALLOCATION:
        return E_OUTOFMEMORY;
    case LIBMTP_ERROR_CANCELLED:
        return E_ABORT;
    default:
        return E_FAIL;
    }
}

// The first call loads libmtp. On failure out is null and the result is the one COM gives for a
// class that is not registered; WpdLibmtpError then has the reason as text.
HRESULT WpdCreateLibmtpManager(std::unique_ptr<IWpdManager>& out) {
    out.reset();
    if (!TheMtp().error.empty())
        return REGDB_E_CLASSNOTREG;
    out = std::make_unique<LibmtpManager>();
    return S_OK;
}

// Empty when libmtp is usable. It loads the library itself if nothing has done so yet, so it may
// also be called before a manager is made.
std::string WpdLibmtpError() {
    return TheMtp().error;
}

} // namespace NER
