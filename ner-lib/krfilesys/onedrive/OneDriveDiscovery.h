// The services a Microsoft sign-in can reach, found with its first access token: the user's drives
// and the SharePoint root site as Microsoft Graph lists them, and the page on which the user
// chooses one. Names and addresses come from the service's replies: on the page every cell is
// HTML-escaped and the link's values URL-encoded, so a hostile drive or site name shows as text.
//
// Threads: discovery runs on the thread that calls it, on a connection of its own.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "portable/system/ner-copyprogress.h"
#include "platform/types.h"

namespace NER {

struct OneDriveServiceInfo {
    CStringA capability;     // "MyFiles" or "RootSite"
    int32_t accountType = 0; // 1 personal Microsoft account, 2 organisational
    CStringA apiVersion;     // "v2.0" or "v1.0"
    CStringA endpointUri;    // the msdrive:// URL of the choice
    CStringA serviceName;    // the label shown
};

// Appends the choices; false only when the Graph host cannot be reached.
bool OneDriveDiscoverDrives(const CStringA& sAccessToken, bool bUseProxy,
                            CNerList<OneDriveServiceInfo>& services, ICopyProgress* pProgress, DWORD& eErr,
                            CStringW& sErr);
// The service-choice page of the sign-in.
CStringA OneDriveServicePage(const CNerList<OneDriveServiceInfo>& services);

} // namespace NER
