// A supplicant the tests script: which adapters it sees (and from which walk on), what its status
// queries answer, which calls fail. It records every call that configures, starts or stops it, and
// keeps count of the handles it has given out and not had back.
#pragma once

#include "zelapi/aegis.h"
#include "zelapi/supplicant.h"

#include "winhost/types.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Every public method takes lock_ first, and every AegisApi call answers with a fresh handle in
// handles_, whether it succeeds or fails. Success is a status handle, usually number 30. Failure
// is an error handle carrying a number and optional text, so code under test must release each
// answer for liveHandles() to come back to zero.
class FakeAegis : public zelapi::AegisApi {
public:
    using Mac = std::array<std::uint8_t, 6>;

    // One call that reached the supplicant, with its arguments as text ("-" for null).
    struct Call {
        std::string name;
        // The handle passed to the call as given, even when it is null or names no adapter.
        AcContext adapter = nullptr;
        // Numbers are written as decimal text and strings via text(), so a null pointer appears as
        // "-".
        std::vector<std::string> args;
        std::vector<std::uint8_t> key;  // WPA key bytes or the TLS key record's bytes
    };

    // An adapter seen from the `fromWalk`th walk on (counted from 1).
    void addAdapter(const Mac& mac, const std::string& name, int fromWalk = 1)
    {
        std::lock_guard guard(lock_);
        // Adapters are kept in the order added, and handles refer to them by index, so the vector
        // is only ever appended to. With fromWalk 2 the adapter is missing from the first
        // AcIterateAdapters walk and present from the second on.
        adapters_.push_back({mac, name, fromWalk});
    }
    // The next call of that name answers an error status (with the text, when given).
    void failNext(const std::string& call, int status, std::optional<std::string> text = std::nullopt)
    {
        std::lock_guard guard(lock_);
        // Failures queue per call name and are used first in, first out, one per call. Only calls
        // that check takeFailure use them, so a failure queued for AcAdapterGetNameA,
        // AcContextType, AcStatusNumber, AcStatusFormatA or AcContextRelease is never taken.
        failures_[call].push_back({status, std::move(text)});
    }
    // What the next status queries answer, in order; then 33 (no change).
    void queueStatus(std::vector<int> numbers)
    {
        std::lock_guard guard(lock_);
        // Numbers are appended after any still queued, and each AcAdapterQuery that passes its
        // checks takes one.
        statuses_.insert(statuses_.end(), numbers.begin(), numbers.end());
    }

    // The calls that configure, start, stop or query the supplicant, in order.
    std::vector<Call> calls() const
    {
        std::lock_guard guard(lock_);
        // Returns a copy, so tests can inspect it after the lock is released while other threads
        // keep calling.
        return calls_;
    }
    std::vector<std::string> callNames() const
    {
        std::lock_guard guard(lock_);
        std::vector<std::string> names;
        for (const auto& call : calls_)
            names.push_back(call.name);
        return names;
    }
    void clearCalls()
    {
        std::lock_guard guard(lock_);
        calls_.clear();
    }
    int walks() const
    {
        std::lock_guard guard(lock_);
        return walks_;
    }
    std::size_t liveHandles() const
    {
        std::lock_guard guard(lock_);
        // Counts every handle not yet released: globals, iterators, adapters, copies, and status
        // and error answers.
        return handles_.size();
    }
    // The MAC address of the adapter a live adapter handle names.
    std::optional<Mac> adapterOf(AcContext handle) const
    {
        std::lock_guard guard(lock_);
        const auto found = handles_.find(handle);
        // A copy made by AcContextCopyHandle keeps the adapter type and index, so it maps to the
        // same MAC.
        if (found == handles_.end() || found->second.type != AcContextAdapter)
            return std::nullopt;
        return adapters_[found->second.adapter].mac;
    }

    // ---- AegisApi ----

    AcContext AcGlobalOpenContextA(const char* name) override
    {
        std::lock_guard guard(lock_);
        // A scripted failure returns before the name is stored, so globalName_ keeps its earlier
        // value.
        if (auto failure = takeFailure("AcGlobalOpenContextA"))
            return *failure;
        globalName_ = name ? name : "";
        return add({AcContextGlobal});
    }
    AcContext AcIterateAdapters(AcContext global) override
    {
        std::lock_guard guard(lock_);
        if (auto failure = takeFailure("AcIterateAdapters"))
            return *failure;
        // Any other handle, including an unknown or released one, is answered with error 49 rather
        // than starting a walk.
        if (typeOf(global) != AcContextGlobal)
            return addError(49, "not a global context");
        // The count rises only after both checks pass, so a scripted or type failure does not
        // advance fromWalk matching.
        ++walks_;
        Handle iterator{AcContextIterator};
        // The visible adapters are captured now: adapters added later do not appear in this
        // iterator, even if their fromWalk has been reached.
        for (std::size_t i = 0; i < adapters_.size(); ++i)
            if (adapters_[i].fromWalk <= walks_)
                iterator.pending.push_back(i);
        return add(iterator);
    }
    AcContext AcIterateAdaptersNext(AcContext iterator) override
    {
        std::lock_guard guard(lock_);
        if (auto failure = takeFailure("AcIterateAdaptersNext"))
            return *failure;
        const auto found = handles_.find(iterator);
        if (found == handles_.end() || found->second.type != AcContextIterator)
            return addError(50, std::nullopt);
        // The end of a walk is reported as error 45 and not as a null handle; the iterator stays
        // live until released.
        if (found->second.pending.empty())
            return addError(45, "no more adapters");
        Handle adapter{AcContextAdapter};
        // Each step issues a new adapter handle that the caller owns and must release, independent
        // of the iterator.
        adapter.adapter = found->second.pending.front();
        found->second.pending.pop_front();
        return add(adapter);
    }
    AcContext AcAdapterGetMacAddress(AcContext adapter, std::uint8_t* mac) override
    {
        std::lock_guard guard(lock_);
        if (auto failure = takeFailure("AcAdapterGetMacAddress"))
            return *failure;
        if (auto bad = notAdapter(adapter))
            return *bad;
        // Writes exactly 6 bytes, so the caller's buffer must hold at least that many.
        std::memcpy(mac, adapters_[handles_[adapter].adapter].mac.data(), 6);
        return add({AcContextStatus, 30});
    }
    AcContext AcAdapterGetNameA(AcContext adapter, char* name, std::uint32_t size) override
    {
        std::lock_guard guard(lock_);
        // No takeFailure here, so this call cannot be scripted to fail; only a bad handle makes it
        // fail.
        if (auto bad = notAdapter(adapter))
            return *bad;
        const std::string& text = adapters_[handles_[adapter].adapter].name;
        // Truncates to fit with a terminator: with size 4 and name "Wi-Fi" it writes "Wi-" and
        // '\0'. Size 0 writes nothing yet still answers success.
        if (size > 0) {
            const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
            std::memcpy(name, text.data(), n);
            name[n] = '\0';
        }
        return add({AcContextStatus, 30});
    }
    AcContext AcContextCopyHandle(AcContext context) override
    {
        std::lock_guard guard(lock_);
        if (auto failure = takeFailure("AcContextCopyHandle"))
            return *failure;
        const auto found = handles_.find(context);
        if (found == handles_.end())
            return addError(52, std::nullopt);
        // Copies the whole record, including an iterator's pending queue, so the copy walks on
        // independently from the same point.
        Handle copy = found->second;
        return add(copy);
    }
    int AcContextType(AcContext context) override
    {
        std::lock_guard guard(lock_);
        // A null, unknown or released handle gives AcContextInvalid.
        return typeOf(context);
    }
    int AcStatusNumber(AcContext status) override
    {
        std::lock_guard guard(lock_);
        const auto found = handles_.find(status);
        // Unknown handles give 52; a known handle that is not a status answers its status field,
        // which defaults to 0.
        return found == handles_.end() ? 52 : found->second.status;
    }
    int AcStatusFormatA(AcContext status, char* text, std::uint32_t size) override
    {
        std::lock_guard guard(lock_);
        const auto found = handles_.find(status);
        // Writes nothing and returns 0 when the handle is unknown, carries no text, or the buffer
        // size is 0.
        if (found == handles_.end() || !found->second.text || size == 0)
            return 0;
        const std::string& t = *found->second.text;
        const std::size_t n = std::min<std::size_t>(t.size(), size - 1);
        std::memcpy(text, t.data(), n);
        text[n] = '\0';
        return 1;
    }
    void AcContextRelease(AcContext context) override
    {
        std::lock_guard guard(lock_);
        // Releasing an unknown or already released handle does nothing and is not recorded.
        handles_.erase(context);
    }
    AcContext AcAdapterQuery(AcContext adapter, std::uint32_t timeoutMs) override
    {
        std::lock_guard guard(lock_);
        // Recorded before any check, so failed and bad-handle queries also appear in calls().
        record({"AcAdapterQuery", adapter, {std::to_string(timeoutMs)}});
        if (auto failure = takeFailure("AcAdapterQuery"))
            return *failure;
        if (auto bad = notAdapter(adapter))
            return *bad;
        // Reached only after the failure and adapter checks, so a failed query leaves the queued
        // numbers in place.
        int number = 33;
        if (!statuses_.empty()) {
            number = statuses_.front();
            statuses_.pop_front();
        }
        return add({AcContextStatus, number});
    }
    AcContext AcContextConfigWpaEx(AcContext adapter, int version, const char* passphrase, const char* ssid,
                                   const std::uint8_t* key, std::uint32_t keyLength) override
    {
        std::lock_guard guard(lock_);
        // The key's bytes go to call.key and the args hold only "key" or "-", so text comparisons
        // of args stay readable.
        Call call{"AcContextConfigWpaEx", adapter, {std::to_string(version), text(passphrase), text(ssid),
                                                    key ? "key" : "-", std::to_string(keyLength)}};
        if (key)
            call.key.assign(key, key + keyLength);
        record(call);
        // The call is recorded before answer() decides the outcome, so failed configurations are
        // still visible in calls().
        return answer("AcContextConfigWpaEx", adapter);
    }
    AcContext AcContextConfigPeapCredentialsA(AcContext adapter, const char* identity, int reserved1, int reserved2,
                                              int tunnelType, const char* user, const char* password,
                                              int reserved3, int option1, int option2) override
    {
        return credentials("AcContextConfigPeapCredentialsA", adapter, identity, reserved1, reserved2, tunnelType,
                           user, password, reserved3, option1, option2);
    }
    AcContext AcContextConfigTTLSCredentialsA(AcContext adapter, const char* identity, int reserved1, int reserved2,
                                              int tunnelType, const char* user, const char* password,
                                              int reserved3, int option1, int option2) override
    {
        return credentials("AcContextConfigTTLSCredentialsA", adapter, identity, reserved1, reserved2, tunnelType,
                           user, password, reserved3, option1, option2);
    }
    AcContext AcContextConfigTLSCredentialsA(AcContext adapter, const char* user, int reserved1,
                                             const AcStructBlobKey* key, int reserved2, int option1,
                                             int option2) override
    {
        std::lock_guard guard(lock_);
        Call call{"AcContextConfigTLSCredentialsA", adapter,
                  {text(user), std::to_string(reserved1), key ? std::to_string(key->length) : "-",
                   std::to_string(reserved2), std::to_string(option1), std::to_string(option2)}};
        // Bytes are kept only when the stated length fits the record's key array; otherwise args
        // still show the length but call.key stays empty.
        if (key && key->length <= sizeof key->key)
            call.key.assign(key->key, key->key + key->length);
        record(call);
        return answer("AcContextConfigTLSCredentialsA", adapter);
    }
    AcContext AcAdapterCfgSpecial(AcContext adapter, int option, int value) override
    {
        std::lock_guard guard(lock_);
        record({"AcAdapterCfgSpecial", adapter, {std::to_string(option), std::to_string(value)}});
        return answer("AcAdapterCfgSpecial", adapter);
    }
    AcContext AcAdapterAuthenticate(AcContext adapter, int flags) override
    {
        std::lock_guard guard(lock_);
        record({"AcAdapterAuthenticate", adapter, {std::to_string(flags)}});
        return answer("AcAdapterAuthenticate", adapter);
    }
    AcContext AcAdapterAuthenticateStop(AcContext adapter) override
    {
        std::lock_guard guard(lock_);
        record({"AcAdapterAuthenticateStop", adapter, {}});
        return answer("AcAdapterAuthenticateStop", adapter);
    }

    std::string globalName() const
    {
        std::lock_guard guard(lock_);
        return globalName_;
    }

private:
    struct Adapter {
        Mac mac;
        std::string name;
        int fromWalk;
    };
    struct Handle {
        int type = AcContextInvalid;
        int status = 0;
        std::optional<std::string> text;
        std::size_t adapter = 0;
        std::deque<std::size_t> pending;  // an iterator's adapters still to come
    };
    struct Failure {
        int status;
        std::optional<std::string> text;
    };

    static std::string text(const char* value) { return value ? value : "-"; }

    // Shared by the PEAP and TTLS calls, which differ only in the name recorded and the name
    // failures are looked up by.
    AcContext credentials(const char* name, AcContext adapter, const char* identity, int reserved1, int reserved2,
                          int tunnelType, const char* user, const char* password, int reserved3, int option1,
                          int option2)
    {
        std::lock_guard guard(lock_);
        record({name, adapter,
                {text(identity), std::to_string(reserved1), std::to_string(reserved2), std::to_string(tunnelType),
                 text(user), text(password), std::to_string(reserved3), std::to_string(option1),
                 std::to_string(option2)}});
        return answer(name, adapter);
    }

    // Called with the lock held.
    void record(Call call) { calls_.push_back(std::move(call)); }
    // Ids start at 0x108 and rise by 8 (0x108, 0x110, ...). They are never null and never reused,
    // so a released handle cannot be mistaken for a later one.
    AcContext add(Handle handle)
    {
        AcContext id = reinterpret_cast<AcContext>(static_cast<std::uintptr_t>(0x100 + 8 * ++lastHandle_));
        handles_[id] = std::move(handle);
        return id;
    }
    AcContext addError(int status, std::optional<std::string> text)
    {
        Handle error{AcContextError, status, std::move(text)};
        return add(error);
    }
    int typeOf(AcContext context) const
    {
        const auto found = handles_.find(context);
        return found == handles_.end() ? AcContextInvalid : found->second.type;
    }
    // Takes one queued failure for that call name and turns it into a new error handle; an emptied
    // queue stays in the map but yields nothing.
    std::optional<AcContext> takeFailure(const std::string& call)
    {
        auto found = failures_.find(call);
        if (found == failures_.end() || found->second.empty())
            return std::nullopt;
        Failure failure = found->second.front();
        found->second.pop_front();
        return addError(failure.status, failure.text);
    }
    // Null gets error 52 with text; any other handle that is not a live adapter, released ones
    // included, gets 46 without text.
    std::optional<AcContext> notAdapter(AcContext adapter)
    {
        if (!adapter)
            return addError(52, "the context is null");
        if (typeOf(adapter) != AcContextAdapter)
            return addError(46, std::nullopt);
        return std::nullopt;
    }
    // Order matters: a scripted failure wins over a bad handle, and success is status 30 only when
    // both checks pass.
    AcContext answer(const std::string& call, AcContext adapter)
    {
        if (auto failure = takeFailure(call))
            return *failure;
        if (auto bad = notAdapter(adapter))
            return *bad;
        return add({AcContextStatus, 30});
    }

    mutable std::mutex lock_;
    std::vector<Adapter> adapters_;
    std::map<AcContext, Handle> handles_;
    std::map<std::string, std::deque<Failure>> failures_;
    std::deque<int> statuses_;
    std::vector<Call> calls_;
    std::string globalName_;
    // Only ever incremented, which is what keeps handle ids unique for the fake's lifetime.
    std::uintptr_t lastHandle_ = 0;
    // Counts successful AcIterateAdapters calls and is compared against each adapter's fromWalk.
    int walks_ = 0;
};

// The library's supplicant set-up with this fake; the pauses before the matching passes are
// recorded in `pauses` (when given) instead of slept.
inline zelapi::SupplicantSetup fakeSupplicant(std::shared_ptr<FakeAegis> aegis,
                                              std::shared_ptr<std::vector<winhost::DWORD>> pauses = nullptr)
{
    // The pause function captures pauses by value, so the vector outlives the set-up; with no
    // vector given each pause does nothing and nothing sleeps.
    return {std::move(aegis), [pauses](winhost::DWORD ms) {
                if (pauses)
                    pauses->push_back(ms);
            }};
}
