/*
 * Implements the scripted zelapi entry points over one file-scope FakeZelapi. Each call appends
 * what it was given to that object and answers from tables a test filled beforehand. A query takes
 * the next queued answer for its OID, then the standing one, and otherwise fails with an NDIS
 * failure. A set succeeds unless its OID is in setResults. Listing hands back one GlobalAlloc
 * block of descriptions whose instance ids come from fakeInstanceId, and resetFake clears the
 * object between tests because it outlives them.
 */
#include "fake_zelapi.h"

#include "winhost/memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace radioctl_test {

namespace {
// The only FakeZelapi: fake() hands out references to it and resetFake overwrites it in place, so
// references taken earlier stay valid.
FakeZelapi instance;
}

FakeZelapi& fake()
{
    return instance;
}

void resetFake()
{
    // Assigning a fresh value drops recorded requests, scripted answers, adapters and the chip
    // config all at once.
    instance = FakeZelapi{};
}

std::string fakeInstanceId(std::size_t i)
{
    char text[64];
    // The index is taken modulo 1000000 and zero-padded to twelve digits, so every id has the same
    // length. Index 3 ends in 000000000003}, and indices a million apart share an id.
    std::snprintf(text, sizeof text, "{0C5F2A11-7E3B-4D21-A9E0-%012zu}", i % 1000000);
    return text;
}

std::vector<Request> FakeZelapi::setsOf(std::uint32_t oid) const
{
    std::vector<Request> out;
    // Copies the matching sets in the order they were issued; queriesOf below is the same filter
    // for queries.
    std::copy_if(requests.begin(), requests.end(), std::back_inserter(out),
                 [oid](const Request& r) { return r.set && r.oid == oid; });
    return out;
}

std::vector<Request> FakeZelapi::queriesOf(std::uint32_t oid) const
{
    std::vector<Request> out;
    std::copy_if(requests.begin(), requests.end(), std::back_inserter(out),
                 [oid](const Request& r) { return !r.set && r.oid == oid; });
    return out;
}

std::vector<std::uint8_t> FakeZelapi::u32(std::uint32_t v)
{
    std::vector<std::uint8_t> out(4);
    // The bytes are in host order, the same form in which a query answer's data is copied out to
    // the caller.
    std::memcpy(out.data(), &v, 4);
    return out;
}

std::vector<std::uint8_t> FakeZelapi::u64(std::uint64_t v)
{
    std::vector<std::uint8_t> out(8);
    std::memcpy(out.data(), &v, 8);
    return out;
}

}  // namespace radioctl_test

using radioctl_test::fake;

extern "C" {

int zelListAdapters(const char* const* ids, uint32_t count, tZELAPI_ADAPTER_DESCRIPTION** descs,
                    uint32_t* found)
{
    // The library asks for exactly the ORBX420's hardware id, as a regular expression.
    if (count != 1 || std::strcmp(ids[0], "usb\\\\vid_5e1b&pid_0a47") != 0)
        return ZELAPI_INVALID_PARAMETER;
    *descs = nullptr;
    *found = 0;
    // The outputs are cleared first, so a scripted listing failure still leaves a null block and a
    // zero count.
    if (fake().listResult != ZELAPI_SUCCESS)
        return fake().listResult;
    // With no adapters the call succeeds and allocates nothing.
    if (fake().adapters.empty())
        return ZELAPI_SUCCESS;
    auto* block = static_cast<tZELAPI_ADAPTER_DESCRIPTION*>(
        winhost::GlobalAlloc(winhost::GPTR, sizeof(tZELAPI_ADAPTER_DESCRIPTION) * fake().adapters.size()));
    for (std::size_t i = 0; i < fake().adapters.size(); ++i) {
        block[i].m_dwSize = sizeof block[i];
        // A description shorter than the field is zero-padded to the field's end.
        std::strncpy(block[i].m_lpszDriverDesc, fake().adapters[i].c_str(), sizeof block[i].m_lpszDriverDesc);
        const std::string id = radioctl_test::fakeInstanceId(i);
        std::memcpy(block[i].m_lpszNetCfgInstanceId, id.c_str(), id.size() + 1);
    }
    *descs = block;
    *found = static_cast<uint32_t>(fake().adapters.size());
    return ZELAPI_SUCCESS;
}

int zelConnectByDescription(const tZELAPI_ADAPTER_DESCRIPTION* desc)
{
    fake().connected.emplace_back(desc->m_lpszNetCfgInstanceId);
    return ZELAPI_NOT_CONNECTED;  // the library does not look at it
}

int zelDisconnect(void)
{
    ++fake().disconnects;
    return ZELAPI_SUCCESS;
}

int zelIssueQueryOid(uint32_t oid, void* buffer, uint32_t length, uint32_t* needed)
{
    radioctl_test::Request request{false, oid, {}, length};
    // With a null buffer no bytes are recorded, though the length still is.
    if (buffer)
        request.data.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
    fake().requests.push_back(std::move(request));
    // This answer is given when nothing is scripted for the OID.
    radioctl_test::QueryAnswer answer{ZELAPI_NDIS_FAILURE, {}, 0};
    // A queued answer is used once. When an OID's queue runs empty, later queries fall through to
    // its standing answer, so with two queued answers the third query gets the standing one.
    if (auto q = fake().queued.find(oid); q != fake().queued.end() && !q->second.empty()) {
        answer = q->second.front();
        q->second.pop_front();
    } else if (auto s = fake().standing.find(oid); s != fake().standing.end()) {
        answer = s->second;
    }
    *needed = answer.needed;
    // A successful answer too big for the buffer becomes BAD_BUFFER_LENGTH. The needed size is
    // still reported and the buffer is left untouched.
    if (answer.result == ZELAPI_SUCCESS && answer.data.size() > length)
        return ZELAPI_BAD_BUFFER_LENGTH;
    // Failing answers also copy their bytes when they fit, so a test can script a failure that
    // carries data.
    if (!answer.data.empty() && answer.data.size() <= length)
        std::memcpy(buffer, answer.data.data(), answer.data.size());
    return answer.result;
}

int zelIssueSetOid(uint32_t oid, void* buffer, uint32_t length)
{
    radioctl_test::Request request{true, oid, {}, length};
    if (buffer)
        request.data.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
    fake().requests.push_back(std::move(request));
    // The set is recorded before its result is looked up, so failed sets also appear in requests.
    auto failing = fake().setResults.find(oid);
    return failing == fake().setResults.end() ? ZELAPI_SUCCESS : failing->second;
}

int zelSet8021xCredentials(const tZELAPI_8021X_CREDENTIALS* creds)
{
    fake().credentials.push_back(*creds);
    return ZELAPI_SUCCESS;
}

int zelGetVxk3xConfig(tZELAPI_VXK3X_CONFIG* config)
{
    if (!fake().chipConfig)
        return ZELAPI_NOT_VXK3X;
    // The caller's size field is kept; copying the stored struct would otherwise replace it.
    const uint32_t size = config->m_dwSize;
    *config = *fake().chipConfig;
    config->m_dwSize = size;
    return ZELAPI_SUCCESS;
}

int zelSetVxk3xConfig(tZELAPI_VXK3X_CONFIG* config)
{
    fake().chipWrites.push_back(*config);
    // Each write becomes what the next zelGetVxk3xConfig returns.
    fake().chipConfig = *config;
    return ZELAPI_SUCCESS;
}

}  // extern "C"
