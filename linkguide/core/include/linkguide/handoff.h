// What "Finish" leaves for the utility: the profile built from WizardState, added to the stored
// table and written as the current profile, then SetupStatus "255".
#pragma once

#include "linkguide/wizard_state.h"
#include "linkguide/wizard_store.h"
#include "orbx420/radio_control.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace linkguide {

// A key text as `count` bytes, read from its end two characters a byte; missing leading bytes are
// zero and characters that are no hexadecimal digit give what the digit rule gives.
std::vector<std::uint8_t> hex_text_bytes(std::string_view text, std::size_t count);

// The review page's security word: "WEP", "WPA-PSK", "WPA2", "WPA2-PSK" or "Disable".
std::string security_text(const WizardState& state);

// The pair Finish stores (WEP passphrase keys are made into state.key_texts on the way).
orbx420::ProfilePair build_profile(WizardState& state);

// The whole hand-off: builds the pair, stores it (a first run also into the default entry), writes
// the current profile and SetupStatus "255", with the pauses between the writes.
orbx420::ProfilePair finish(WizardState& state, const WizardStore& store, orbx420::Sleeper& sleeper);

}  // namespace linkguide
