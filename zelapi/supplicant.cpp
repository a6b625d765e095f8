#include "zelapi/supplicant.h"

namespace zelapi {

void SupplicantControl::registerHooks(OidHookTable&) {}

void SupplicantControl::matchManagedAdapter() {}

void SupplicantControl::releaseAdapterContext() {}

std::int32_t SupplicantControl::status(std::int32_t last) { return last; }

}  // namespace zelapi
