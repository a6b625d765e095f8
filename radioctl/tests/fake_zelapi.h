// A scripted stand-in for the eight zelapi calls the library makes: every request is recorded
// with its bytes, and answers come from a table a test fills. Linked instead of zelapi into
// tests that check what the library sends and how it reads answers.
#pragma once

#include "zelapi/zelapi.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace radioctl_test {

struct Request {
    bool set = false;
    std::uint32_t oid = 0;
    std::vector<std::uint8_t> data;  // a set's bytes; a query's buffer as sent
    std::uint32_t length = 0;
};

struct QueryAnswer {
    int result = ZELAPI_SUCCESS;
    std::vector<std::uint8_t> data;  // written at the start of the buffer when it fits
    std::uint32_t needed = 0;
};

struct FakeZelapi {
    std::vector<Request> requests;
    // Answers by OID: queued ones first (one per query), then the standing one.
    std::map<std::uint32_t, std::deque<QueryAnswer>> queued;
    std::map<std::uint32_t, QueryAnswer> standing;
    std::map<std::uint32_t, int> setResults;  // OIDs whose sets fail with this code
    std::vector<std::string> adapters;         // driver descriptions listed, in order
    int listResult = ZELAPI_SUCCESS;
    std::vector<std::string> connected;       // instance ids connected to
    int disconnects = 0;
    std::vector<tZELAPI_8021X_CREDENTIALS> credentials;
    std::optional<tZELAPI_VXK3X_CONFIG> chipConfig;  // nothing: the read fails
    std::vector<tZELAPI_VXK3X_CONFIG> chipWrites;

    std::vector<Request> setsOf(std::uint32_t oid) const;
    std::vector<Request> queriesOf(std::uint32_t oid) const;

    static std::vector<std::uint8_t> u32(std::uint32_t v);
    static std::vector<std::uint8_t> u64(std::uint64_t v);
};

// The one fake of the process, fresh for each test (FakeZelapiTest resets it).
FakeZelapi& fake();
void resetFake();

// The instance id of listed adapter i.
std::string fakeInstanceId(std::size_t i);

}  // namespace radioctl_test
