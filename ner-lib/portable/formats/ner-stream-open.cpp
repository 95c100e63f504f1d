// The stacks in which the system opens its own files: plain, compressed, or compressed and
// encrypted. Each layer is opened before the next goes on top of it.
#include "portable/formats/ner-stream-layers.h"

namespace NER {

namespace {

bool OpenStack(const CStringW& path, bool bRead, bool gzip, const CStringA& password, CNerStreamPtr& out,
               DWORD& err, CStringW& errText) {
    out.Reset();
    if (!gzip && !password.IsEmpty()) {
        // Without the gzip layer there is no encrypted layer either, and a caller that gave a
        // password would get a file in the clear.
        err = kNerStreamErr;
        errText =
            bRead
                ? u"NerOpenReadStream: a password needs compression; refusing to read the file unencrypted"
                : u"NerOpenWriteStream: a password needs compression; refusing to write the file unencrypted";
        return false;
    }

    CNerStreamPtr stack(new CNerFileStream(path));
    if (!stack->Open(bRead, err, errText))
        return false;

    if (!password.IsEmpty()) {
        auto* encrypted = new CNerEncryptedStream(password);
        encrypted->SetInner(stack.Detach());
        stack.Reset(encrypted);
        if (!encrypted->Open(bRead, err, errText))
            return false;
    }

    if (gzip) {
        auto* zipped = new CNerGzipStream();
        zipped->SetInner(stack.Detach());
        stack.Reset(zipped);
        if (!zipped->Open(bRead, err, errText)) {
            // A wrong password turns the gzip header into noise, so that is where it shows.
            if (bRead && !password.IsEmpty()) {
                CStringW text = errText;
                errText = u"Likely a wrong decryption password: ";
                errText += text;
            }
            return false;
        }
    }
    out = std::move(stack);
    return true;
}

} // namespace

bool NerOpenReadStream(const CStringW& path, bool gzip, const CStringA& password, CNerStreamPtr& out,
                       DWORD& err, CStringW& errText) {
    return OpenStack(path, true, gzip, password, out, err, errText);
}

bool NerOpenWriteStream(const CStringW& path, bool gzip, const CStringA& password, CNerStreamPtr& out,
                        DWORD& err, CStringW& errText) {
    return OpenStack(path, false, gzip, password, out, err, errText);
}

} // namespace NER
