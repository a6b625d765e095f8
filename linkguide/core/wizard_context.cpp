/*
 * Looks up language texts with a caller-given fallback, and pauses through the context's sleeper.
 */
#include "linkguide/wizard_context.h"

namespace linkguide {

std::string WizardContext::text(std::string_view section, std::string_view key,
                                std::string_view fallback) const
{
    std::string found = language.text(section, key);
    // A key whose text is present but empty also takes the fallback.
    if (found.empty())
        return std::string(fallback);
    return found;
}

void WizardContext::pause(int ms) const { sleeper.sleep(std::chrono::milliseconds(ms)); }

}  // namespace linkguide
