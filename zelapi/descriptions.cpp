/*
 * Builds the adapter list that the listing exports hand to their caller. It allocates one
 * GMEM_FIXED global block sized for every record and fills it in record order with
 * describeAdapter, logging each entry. Until the caller takes the block with release(), the
 * unique_ptr deleter frees it with GlobalFree, so a failure before the hand-over does not keep it.
 */
#include "descriptions.h"

#include "zelutils/errors.h"
#include "zelutils/logger.h"

#include "winhost/memory.h"

#include <new>

namespace zelapi {

using zelutils::ZelLogSeverity;

namespace {

constexpr const char* allocFacility = "zelapi.alloc";

void logDescription(const tZELAPI_ADAPTER_DESCRIPTION& description)
{
    const auto debug = ZelLogSeverity::Debug;
    ZEL_LOG(allocFacility, debug, "Returning a tZELAPI_ADAPTER_DESCRIPTION:");
    ZEL_LOG(allocFacility, debug, "  m_dwSize: 0x%08x", description.m_dwSize);
    // The bus type is logged signed, so an absent BusType shows as -1.
    ZEL_LOG(allocFacility, debug, "  m_nBusType: %d", description.m_nBusType);
    // A component id that fills its field has no terminator.
    ZEL_LOG(allocFacility, debug, "  m_lpszComponentId: %.*s",
            static_cast<int>(sizeof description.m_lpszComponentId), description.m_lpszComponentId);
}

}  // namespace

void GlobalBlockFree::operator()(void* block) const { winhost::GlobalFree(block); }

DescriptionBlock allocateDescriptions(const std::vector<AdapterRecord>& records,
                                      const char* exportName)
{
    // The block is a bare array with no header or terminator, so the count must travel separately.
    // Example: 3 records take 3 * sizeof(tZELAPI_ADAPTER_DESCRIPTION) bytes.
    const std::size_t bytes = records.size() * sizeof(tZELAPI_ADAPTER_DESCRIPTION);
    DescriptionBlock block(static_cast<tZELAPI_ADAPTER_DESCRIPTION*>(
        winhost::GlobalAlloc(winhost::GMEM_FIXED, bytes)));
    // A null block becomes std::bad_alloc, which runExport turns into InternalError.
    if (!block)
        throw std::bad_alloc();
    ZEL_LOG(allocFacility, ZelLogSeverity::Info, "%s has allocated %d bytes for the adapter list.",
            exportName, static_cast<int>(bytes));
    for (std::size_t i = 0; i < records.size(); ++i) {
        // GMEM_FIXED memory is addressed directly through the returned pointer, so each
        // description is assigned whole into its slot.
        block.get()[i] = describeAdapter(records[i]);
        logDescription(block.get()[i]);
    }
    return block;
}

}  // namespace zelapi
