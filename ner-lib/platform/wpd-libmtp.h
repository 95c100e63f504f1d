// The conversions of the libmtp back end of the portable-devices layer, apart so that they are
// checked without a device: libmtp's file, folder and storage records to the layer's values,
// its error numbers to the layer's results, and the object identifiers it makes.
#pragma once

#include <libmtp.h>

#include <cstdint>
#include <string>

#include "platform/wpd.h"

namespace NER {

// "s<storage>" for a storage, "o<storage>:<item>" for a file or folder (decimal numbers).
std::u16string WpdMtpStorageId(uint32_t storage);
std::u16string WpdMtpObjectId(uint32_t storage, uint32_t item);
// What an identifier names: kind 'd' the device, 's' a storage, 'o' an object; false for one
// this back end never made.
bool WpdMtpParseId(const std::u16string& id, char& kind, uint32_t& storage, uint32_t& item);

WpdValues WpdValuesFromMtpFile(const LIBMTP_file_t& file);
WpdValues WpdValuesFromMtpStorage(const LIBMTP_devicestorage_t& storage);
// The first error of a device's error stack as a result (S_OK for none).
HRESULT WpdResultFromMtpError(LIBMTP_error_number_t error);

} // namespace NER
