// The description block the listing exports hand to the caller.
#pragma once

#include "zelapi/adapterrecord.h"
#include "zelapi/zelapi.h"

#include <memory>
#include <vector>

namespace zelapi {

struct GlobalBlockFree {
    void operator()(void* block) const;
};
using DescriptionBlock = std::unique_ptr<tZELAPI_ADAPTER_DESCRIPTION, GlobalBlockFree>;

// One fixed global-memory block with a description per record, in order; the caller frees it with
// GlobalFree. Logs the allocation in the name of `exportName` and each description. Raises
// std::bad_alloc when the block cannot be had.
DescriptionBlock allocateDescriptions(const std::vector<AdapterRecord>& records,
                                      const char* exportName);

}  // namespace zelapi
