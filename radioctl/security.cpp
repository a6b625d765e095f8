// WEP keys and the transmit key, encryption status and authentication mode, the WPA passphrase
// for the supplicant, and the passphrase key generators.
#include "radioctl/keys.h"
#include "oid.h"
#include "radioctl/radioctl.h"
#include "state.h"

#include "winhost/ndis.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace radioctl {

namespace {

using namespace winhost::ndis;

// An NDIS_802_11_WEP with the key; the buffer is wiped when it goes.
class WepRequest {
public:
    WepRequest(std::uint32_t keyIndex, const std::uint8_t* key, std::uint32_t length)
        : bytes_(sizeof(WepHeader) + length)
    {
        const WepHeader header{static_cast<std::uint32_t>(bytes_.size()), keyIndex, length};
        std::memcpy(bytes_.data(), &header, sizeof header);
        if (length)
            std::memcpy(bytes_.data() + sizeof header, key, length);
    }
    ~WepRequest() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
    WepRequest(const WepRequest&) = delete;
    WepRequest& operator=(const WepRequest&) = delete;

    void send() const
    {
        setOid(OID_802_11_ADD_WEP, bytes_.data(), static_cast<std::uint32_t>(bytes_.size()));
    }

private:
    std::vector<std::uint8_t> bytes_;
};

bool validSlot(std::int32_t index)
{
    return index >= 0 && index < keySlotCount;
}

void storeSlot(int index, const std::uint8_t* key, std::uint32_t length)
{
    KeySlot& slot = state().keySlots[static_cast<std::size_t>(index)];
    OPENSSL_cleanse(slot.material.data(), slot.material.size());
    if (length)
        std::memcpy(slot.material.data(), key, length);
    slot.length = length;
}

}  // namespace

}  // namespace radioctl

using radioctl::state;

extern "C" {

void RT_SetWEPKey(int32_t index, uint32_t length, const uint8_t* key)
{
    // A slot outside 0..3, a key longer than a slot or a missing key would write outside the
    // library's slots or read outside the caller's key: nothing is done.
    if (!radioctl::validSlot(index) || length > radioctl::keySlotSize || (length && !key))
        return;
    radioctl::storeSlot(index, key, length);
    radioctl::WepRequest(static_cast<std::uint32_t>(index), key, length).send();
}

void RT_SetDefaultKeyID(int32_t index)
{
    if (!radioctl::validSlot(index))
        return;
    const radioctl::KeySlot& slot = state().keySlots[static_cast<std::size_t>(index)];
    const std::int32_t type = state().networkType;
    const std::uint32_t keyIndex =
        type == 0 || type == 1 ? (static_cast<std::uint32_t>(index) | winhost::ndis::key_transmit) : 0;
    radioctl::WepRequest(keyIndex, slot.material.data(), slot.length).send();
}

void RT_SetPrivacy(int32_t privacy)
{
    using namespace winhost::ndis;
    if (privacy == 0)
        radioctl::setOidU32(OID_802_11_ENCRYPTION_STATUS, EncryptionDisabled);
    else if (privacy == 1)
        radioctl::setOidU32(OID_802_11_ENCRYPTION_STATUS, WEPEnabled);
}

void RT_SetEncryptionStatus(int32_t status)
{
    radioctl::setOidU32(winhost::ndis::OID_802_11_ENCRYPTION_STATUS, static_cast<std::uint32_t>(status));
}

void RT_SetAuthenticaionMode(int32_t mode)
{
    radioctl::setOidU32(winhost::ndis::OID_802_11_AUTHENTICATION_MODE, static_cast<std::uint32_t>(mode));
}

void RT_Set802_1xStatus(bool on)
{
    if (on)
        radioctl::setOidU32(winhost::ndis::OID_802_11_AUTHENTICATION_MODE, winhost::ndis::AuthWPA2PSK);
}

void RT_WPA(int32_t mode, const char* passphrase)
{
    using namespace winhost::ndis;
    if (mode != AuthWPA && mode != AuthWPAPSK && mode != AuthWPA2 && mode != AuthWPA2PSK)
        return;
    if (!passphrase)
        return;
    tZELAPI_8021X_CREDENTIALS credentials{};
    credentials.m_dwSize = sizeof credentials;
    // The text member holds 271 characters and its terminator; a longer text is cut there.
    const std::size_t length = strnlen(passphrase, sizeof credentials.m_u.m_szPreSharedKey - 1);
    std::memcpy(credentials.m_u.m_szPreSharedKey, passphrase, length);
    zelSet8021xCredentials(&credentials);
    OPENSSL_cleanse(&credentials, sizeof credentials);
}

void RT_GetStatusSecurityInfo(int32_t* encryption, int32_t* auth)
{
    using namespace winhost::ndis;
    // A status the adapter did not give reads as "disabled" and "open".
    std::uint32_t value = EncryptionDisabled;
    radioctl::queryOidU32(OID_802_11_ENCRYPTION_STATUS, &value);
    if (encryption)
        *encryption = static_cast<int32_t>(value);
    value = AuthOpen;
    radioctl::queryOidU32(OID_802_11_AUTHENTICATION_MODE, &value);
    if (auth)
        *auth = static_cast<int32_t>(value);
}

int32_t RT_GetDefaultEncryptionAlgorithm(void)
{
    return 0;
}

void RT_Passphrase64(const char* passphrase, uint8_t* keys)
{
    if (!passphrase || !keys)
        return;
    auto generated = radioctl::wepKeys40(passphrase);
    if (!generated)
        return;
    for (int k = 0; k < 4; ++k) {
        const auto& key = (*generated)[static_cast<std::size_t>(k)];
        std::memcpy(keys + 16 * k, key.data(), key.size());
        radioctl::storeSlot(k, key.data(), static_cast<std::uint32_t>(key.size()));
    }
    OPENSSL_cleanse(generated->data(), sizeof *generated);
}

void RT_Passphrase128(const char* passphrase, uint8_t* key)
{
    if (!passphrase || !key)
        return;
    std::optional<radioctl::WepKey104> generated;
    try {
        generated = radioctl::wepKey104(passphrase);
    } catch (const std::exception&) {
        return;  // the digest failed: nothing is written, as for an empty passphrase
    }
    if (!generated)
        return;
    std::memcpy(key, generated->data(), generated->size());
    radioctl::storeSlot(0, generated->data(), static_cast<std::uint32_t>(generated->size()));
    OPENSSL_cleanse(generated->data(), generated->size());
}

}  // extern "C"
