// The portable-devices layer: what the MTP file system asks of an attached phone or player,
// in the results the Windows component of that name gives, so that the file system's logic
// reads the same over any back end.
//
// Two back ends stand behind it: libmtp (the real one, wpd-libmtp.cpp) and a simulated device
// kept in a local folder (wpd-sim.cpp) for the tests. WpdCreateManager picks the simulated one
// when the environment names a folder for it (KR_MTP_SIMULATED), libmtp otherwise.
//
// Object identifiers are texts the device chooses; callers pass them back unchanged. The
// device object is "DEVICE", and the empty identifier enumerates the device object itself.
//
// Threads: a manager and a device are used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace NER {

// The results the MTP logic tells apart, beyond S_OK, S_FALSE and E_FAIL.
constexpr HRESULT E_WPD_DEVICE_NOT_OPEN = static_cast<HRESULT>(0x802A0002u);
constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr DWORD kWpdErrorBusy = 170;       // low 16 bits: the device serves another client
constexpr DWORD kWpdErrorInvalidData = 13; // low 16 bits: the device has no friendly name
constexpr HRESULT kWpdResultBusy = HRESULT_FROM_WIN32(kWpdErrorBusy);
constexpr HRESULT kWpdResultNoName = HRESULT_FROM_WIN32(kWpdErrorInvalidData);
constexpr HRESULT kWpdResultNotFound = HRESULT_FROM_WIN32(2);

inline constexpr const char16_t* kWpdDeviceObjectId = u"DEVICE";
// Identifiers asked for per enumeration batch.
constexpr uint32_t kWpdEnumBatch = 64;

// A property key: a 16-byte format identifier and a property number.
struct WpdKey {
    uint8_t fmtid[16];
    uint32_t pid;
    bool operator==(const WpdKey& other) const;
};
// The command that writes a new object with its data: a device without it is read-only.
extern const WpdKey kWpdCommandCreateWithData;
extern const WpdKey kWpdCommandDelete;

enum class WpdContentType { Folder, FunctionalObject, GenericFile, Other };
enum class WpdCategory { Storage, Other };

// One object's property set: only the values the object has are present. Dates are variant
// dates (days since 30 December 1899, the fraction the time of day).
struct WpdValues {
    std::optional<std::u16string> parentId;
    std::optional<std::u16string> name;
    std::optional<std::u16string> originalFileName;
    std::optional<WpdContentType> contentType;
    std::optional<bool> formatUnspecified;
    std::optional<uint64_t> size;
    std::optional<double> dateModified;
    std::optional<double> dateCreated;
    std::optional<WpdCategory> category;
    std::optional<uint64_t> capacity;
    std::optional<uint64_t> freeSpace;
    std::optional<std::u16string> fileSystemType;
};

// Calendar fields of a variant date, local time as the device keeps it.
struct WpdSystemTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milliseconds = 0;
};
// False for a date outside years 100 to 9999.
bool WpdVariantTimeToSystemTime(double date, WpdSystemTime& out);
bool WpdSystemTimeToVariantTime(const WpdSystemTime& in, double& date);

// The data of one object, for writing a new object or reading one.
class IWpdDataStream {
public:
    virtual ~IWpdDataStream() = default;
    virtual HRESULT Write(const void* data, uint32_t count, uint32_t& written) = 0;
    // 0 bytes at the end of the data.
    virtual HRESULT Read(void* buffer, uint32_t count, uint32_t& got) = 0;
    // A new object comes into being here.
    virtual HRESULT Commit() = 0;
    // Drops the object being written.
    virtual HRESULT Cancel() = 0;
    // The committed object's identifier.
    virtual HRESULT GetObjectID(std::u16string& id) = 0;
};

class IWpdEnumObjectIds {
public:
    virtual ~IWpdEnumObjectIds() = default;
    // Up to want identifiers: S_OK for a full batch (more may follow), S_FALSE for the last.
    virtual HRESULT Next(uint32_t want, std::vector<std::u16string>& ids) = 0;
};

class IWpdDevice {
public:
    virtual ~IWpdDevice() = default;
    virtual HRESULT Open(const std::u16string& deviceId) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT GetSupportedCommands(std::vector<WpdKey>& commands) = 0;
    virtual HRESULT EnumObjects(const std::u16string& parentId, std::unique_ptr<IWpdEnumObjectIds>& out) = 0;
    virtual HRESULT GetValues(const std::u16string& objectId, WpdValues& out) = 0;
    // Names only: a changed original file name renames the object.
    virtual HRESULT SetValues(const std::u16string& objectId, const WpdValues& values) = 0;
    virtual HRESULT CreateObjectWithPropertiesOnly(const WpdValues& values, std::u16string& newId) = 0;
    // The stream writes the object's data; optimal is the block size the device prefers.
    virtual HRESULT CreateObjectWithPropertiesAndData(const WpdValues& values,
                                                      std::unique_ptr<IWpdDataStream>& out,
                                                      uint32_t& optimal) = 0;
    // Without recursion: S_FALSE when not everything went.
    virtual HRESULT Delete(const std::u16string& objectId) = 0;
    // The default resource of an object, for reading.
    virtual HRESULT GetStream(const std::u16string& objectId, std::unique_ptr<IWpdDataStream>& out,
                              uint32_t& optimal) = 0;
};

class IWpdManager {
public:
    virtual ~IWpdManager() = default;
    virtual HRESULT GetDevices(std::vector<std::u16string>& deviceIds) = 0;
    // kWpdResultNoName for a device without a friendly name.
    virtual HRESULT GetDeviceFriendlyName(const std::u16string& deviceId, std::u16string& name) = 0;
    virtual HRESULT CreateDevice(std::unique_ptr<IWpdDevice>& out) = 0;
};

// The manager of this process's back end (see the head of this file).
HRESULT WpdCreateManager(std::unique_ptr<IWpdManager>& out);
// The libmtp back end, and the simulated device kept in a folder. libmtp is opened on the first
// call; REGDB_E_CLASSNOTREG when it cannot be, with the reason in WpdLibmtpError().
HRESULT WpdCreateLibmtpManager(std::unique_ptr<IWpdManager>& out);
std::string WpdLibmtpError();
HRESULT WpdCreateSimManager(const std::string& folder, std::unique_ptr<IWpdManager>& out);

} // namespace NER
