/*
 * Derives a profile's security kind and network mode from its flag bits, and builds zero-filled
 * profile records and an extension record with default radio settings for a given profile name.
 */
#include "orbx420/profile_record.h"

#include <cstring>

namespace orbx420 {

Security security_of(const ProfileRecord& record)
{
    // With the security bit clear the kind bits are ignored, so a record carrying a PSK kind but
    // no security bit reads as none.
    if (!(record.flags & profile_flags::security_on))
        return Security::none;
    switch (record.flags & profile_flags::kind_mask) {
    case profile_flags::kind_wpa_psk:
        return Security::wpa_psk;
    case profile_flags::kind_wpa2_psk:
        return Security::wpa2_psk;
    // Any other kind value with security on reads as WEP.
    default:
        return Security::wep;
    }
}

bool is_infrastructure(const ProfileRecord& record)
{
    return (record.flags & profile_flags::infrastructure) != 0;
}

ProfileRecord empty_profile()
{
    ProfileRecord record;
    std::memset(&record, 0, sizeof record);
    return record;
}

ProfileExtRecord default_extension(std::string_view profile_name)
{
    ProfileExtRecord ext;
    std::memset(&ext, 0, sizeof ext);
    set_field(ext.profile_name, profile_name);
    ext.adhoc_mode = 0;
    ext.frag_threshold = 2346;
    ext.mode_11b = 1;
    ext.mode_11g = 1;
    ext.mode_mimo126 = 1;
    ext.mode_mimo240 = 1;
    ext.tx_power = 0;
    ext.preamble = 2;
    ext.tx_rate = 0;
    ext.rts_threshold = 2346;
    ext.density = 0;
    ext.wep_manual = 0;
    return ext;
}

}  // namespace orbx420
