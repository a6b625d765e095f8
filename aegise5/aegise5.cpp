// The Ac* exports. Each looks its handles up in the table, does its work, and answers a new
// handle: the result context, a status, or an error status with a reason. Nothing thrown leaves
// an export.
#include "aegise5/aegise5.h"

#include "contexts.h"
#include "machine.h"
#include "aegise5/status_names.h"
#include "winhost/certstore.h"
#include "winhost/error.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <type_traits>

// Gives each export C linkage and default symbol visibility, so the loader finds it under its
// plain name even when other symbols are hidden.
#define AC_EXPORT extern "C" __attribute__((visibility("default")))

namespace aegise5 {

namespace {

namespace proto = winhost::hostd;
using winhost::DWORD;

// Wraps the outcome in a shared const Status and registers it. Every answer, success included,
// therefore reaches the caller as a fresh handle that it must release. If allocation or the table
// throws, the export's guarded wrapper catches it.
AcContext make_status(int type, int number, std::string text = {})
{
    return HandleTable::instance().add(
        std::make_shared<const Status>(Status{type, number, std::move(text)}));
}

// An error is a status of type AcContextError. When its text is left empty, AcStatusFormatA writes
// the status name instead.
AcContext error(int number, std::string text = {})
{
    return make_status(AcContextError, number, std::move(text));
}

// Status 30 with no text; AcStatusFormatA treats exactly this case as having nothing to write and
// returns 0.
AcContext success()
{
    return make_status(AcContextStatus, status::success);
}

// Builds a reason from a system error code: the system's message line followed by the code, or
// only "error N" when no message is found, so code 5 with no message gives "error 5".
std::string windows_text(DWORD code)
{
    const std::string text = winhost::system_message_line(code);
    return text.empty() ? "error " + std::to_string(code)
                        : text + " (error " + std::to_string(code) + ")";
}

// An error status for a failed request to the simulated machine.
AcContext machine_error(DWORD code, std::string_view what)
{
    // An unconnected pipe means nobody answers on the machine's side. It is reported as
    // initialization failure 42 rather than plain failure 41, so a caller can tell an absent
    // machine from a request that failed.
    if (code == winhost::ERROR_PIPE_NOT_CONNECTED)
        return error(status::initialization_failure,
                     std::string(what) + ": the simulated machine (orbx-hostd) does not answer");
    return error(status::failure, std::string(what) + ": " + windows_text(code));
}

// Maps the variant's alternative index to a context type, following the declared order of Object:
// Global, Iterator, AdapterState, Status. A Status carries its own type, so that one alternative
// reports either AcContextStatus or AcContextError. Reordering Object's alternatives would change
// these answers without any compile error.
int type_of(const Object& object)
{
    switch (object.index()) {
    case 0:
        return AcContextGlobal;
    case 1:
        return AcContextIterator;
    case 2:
        return AcContextAdapter;
    case 3:
        return std::get<3>(object)->type;
    }
    // Reached only when no case matches, which for this four-alternative variant means a valueless
    // one.
    return AcContextInvalid;
}

// A call refused with an error status; `guarded` answers it.
struct Refusal {
    // A plain struct rather than a std::exception, so only the handle-answering guarded catches it
    // by type and turns it into an error status with this number.
    int number;
    // Every throw site passes a string literal, so the pointer stays valid after the throw.
    const char* text;
};

// The object behind a live handle.
Object live_object(AcContext handle)
{
    // A null handle and a handle the table does not know are refused with different numbers, 52
    // and 47.
    if (!handle)
        throw Refusal{status::null_context, "the context is null"};
    auto object = HandleTable::instance().find(handle);
    if (!object)
        throw Refusal{status::not_correct_context, "the context is not a live handle"};
    // find answers a copy of the variant holding its own shared_ptr, so the object lives through
    // this call even if another thread releases the handle meanwhile.
    return std::move(*object);
}

// The object of a handle that must be a live context of type T.
template <class T>
std::shared_ptr<T> lookup(AcContext handle, int wrong_type_status)
{
    const Object object = live_object(handle);
    // A live handle of another kind throws the caller's status, so passing an iterator handle
    // where an adapter is expected gives 46.
    if (const auto* p = std::get_if<std::shared_ptr<T>>(&object))
        return *p;
    throw Refusal{wrong_type_status, "the context is of another kind"};
}

std::shared_ptr<AdapterState> adapter_of(AcContext handle)
{
    return lookup<AdapterState>(handle, status::not_adapter_context);
}

// Runs an export body; an exception becomes an error status (or the fallback for exports that
// answer no handle).
template <class F> auto guarded(F&& body, decltype(body()) fallback) noexcept -> decltype(body())
{
    // Used by the exports that answer an int or nothing. A standard exception becomes the given
    // fallback value, because these exports cannot hand back an error status.
    try {
        return body();
    } catch (const std::bad_alloc&) {
    } catch (const std::exception&) {
    }
    return fallback;
}

// The inner try turns a Refusal into its own error status. The outer handlers catch failures
// thrown by the body and also by making that error status, such as an allocation failure inside
// error().
template <class F> AcContext guarded(F&& body) noexcept
{
    try {
        try {
            return body();
        } catch (const Refusal& refusal) {
            return error(refusal.number, refusal.text);
        }
    } catch (const std::bad_alloc&) {
    } catch (const std::exception&) {
    }
    // Making a status may fail as well; null is then the only answer left.
    try {
        return error(status::failure, "the supplicant ran out of resources");
    } catch (...) {
        return nullptr;
    }
}

// Accepts 8 to 63 bytes, each in the printable ASCII range 32 to 126. "secret" (6 bytes) fails,
// while "correct horse" (13 bytes, the space being 32) passes. The caller must already have
// checked text for null.
bool printable_passphrase(const char* text)
{
    const std::size_t n = std::strlen(text);
    if (n < 8 || n > 63)
        return false;
    return std::all_of(text, text + n, [](char c) { return c >= 32 && c <= 126; });
}

// The name the TLS user signs in with: the subject's common name of the certificate in the
// user's "MY" store whose SHA-1 hash is `hash` and that has its private key. Empty when there is
// none.
std::string certificate_name(const std::vector<std::uint8_t>& hash)
{
    if (hash.empty())
        return {};
    // Failing to open the current user's MY store gives the same empty name as finding no match.
    winhost::HCERTSTORE store = winhost::CertOpenSystemStore(0, "MY");
    if (!store)
        return {};
    // The hash blob takes a non-const pointer, so it points into a local copy instead of the
    // caller's const vector.
    std::vector<std::uint8_t> wanted = hash;
    winhost::CRYPT_HASH_BLOB blob{static_cast<DWORD>(wanted.size()), wanted.data()};
    std::string name;
    winhost::PCCERT_CONTEXT cert = winhost::CertFindCertificateInStore(
        store, winhost::X509_ASN_ENCODING, 0, winhost::CERT_FIND_SHA1_HASH, &blob, nullptr);
    if (cert) {
        DWORD size = 0;
        // Asks only for the size of the key-provider property, passing a null buffer. Success
        // counts as having a private key; the size itself is not used.
        const bool keyed = winhost::CertGetCertificateContextProperty(
            cert, winhost::CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size);
        if (keyed) {
            // Zero-initialised so that name is empty if nothing is written into the buffer.
            char text[256] = {};
            winhost::CertGetNameString(cert, winhost::CERT_NAME_ATTR_TYPE, 0,
                                       winhost::szOID_COMMON_NAME, text, sizeof text);
            name = text;
        }
        // The certificate context and the store are each freed on every path that obtained them.
        winhost::CertFreeCertificateContext(cert);
    }
    winhost::CertCloseStore(store, 0);
    return name;
}

// Shared by PEAP and TTLS. A non-empty user wins over identity, so identity "anon" with user ""
// signs in as "anon". A password is required. Whatever configuration the adapter held before, of
// any method, is replaced.
AcContext configure_eap(AcContext adapter, Config::Method method, const char* identity,
                        int tunnelType, const char* user, const char* password)
{
    auto state = adapter_of(adapter);
    const char* name = user && *user ? user : identity;
    if (!name || !password)
        return error(status::null_function_parameter, "the user name and password are needed");
    Config c;
    c.method = method;
    c.user = name;
    // The password lives in a Secret, so its bytes are wiped when this configuration is replaced
    // or the adapter state is destroyed.
    c.password = Secret(std::string_view(password));
    c.tunnel_type = tunnelType;
    // The adapter lock covers only the final assignment; checking the arguments and building the
    // configuration happen outside it.
    std::lock_guard guard(state->lock);
    state->config = std::move(c);
    return success();
}

}  // namespace

}  // namespace aegise5

using namespace aegise5;

// Each call creates a distinct Global with its own adapter map, even for a name already used.
// Adapter states are therefore shared only among walks through one global context.
AC_EXPORT AcContext AcGlobalOpenContextA(const char* name)
{
    return guarded([&]() -> AcContext {
        if (!name)
            return error(status::null_function_parameter, "the context name is null");
        if (!*name)
            return error(status::invalid_parameter, "the context name is empty");
        auto global = std::make_shared<Global>();
        global->name = name;
        return HandleTable::instance().add(std::move(global));
    });
}

AC_EXPORT AcContext AcIterateAdapters(AcContext globalContext)
{
    return guarded([&]() -> AcContext {
        // The global is looked up before the machine is asked, so a wrong handle is refused
        // without sending any request.
        auto global = lookup<Global>(globalContext, status::not_global_context);
        std::vector<proto::AdapterState> found;
        // The machine is asked before the global's lock is taken, so that lock is never held
        // during the request.
        if (DWORD e = started_adapters(found))
            return machine_error(e, "listing the adapters");
        auto iterator = std::make_shared<Iterator>();
        std::lock_guard guard(global->lock);
        for (const proto::AdapterState& a : found) {
            // operator[] inserts an empty weak entry for a new id, and lock() then yields null. An
            // existing state is reused only while its MAC still matches, so an id reporting a new
            // address gets fresh state with no configuration and no last status.
            std::shared_ptr<AdapterState> state = global->adapters[a.net_cfg_instance_id].lock();
            if (!state || !std::equal(a.mac.begin(), a.mac.end(), state->mac.begin())) {
                state = std::make_shared<AdapterState>();
                state->net_cfg_instance_id = a.net_cfg_instance_id;
                std::copy(a.mac.begin(), a.mac.end(), state->mac.begin());
                global->adapters[a.net_cfg_instance_id] = state;
            }
            // The iterator holds strong references, which keep these states alive until the
            // iterator and every adapter handle taken from it are released.
            iterator->adapters.push_back(std::move(state));
        }
        // Forget adapters nobody holds any more.
        std::erase_if(global->adapters, [](const auto& entry) { return entry.second.expired(); });
        return HandleTable::instance().add(std::move(iterator));
    });
}

AC_EXPORT AcContext AcIterateAdaptersNext(AcContext iteratorContext)
{
    return guarded([&]() -> AcContext {
        auto iterator = lookup<Iterator>(iteratorContext, status::not_iterator_context);
        std::shared_ptr<AdapterState> next;
        {
            std::lock_guard guard(iterator->lock);
            // The index advances under the iterator's lock, so two threads walking one iterator
            // never get the same adapter. Past the end, every call answers no_more_adapters (45)
            // without text.
            if (iterator->next < iterator->adapters.size())
                next = iterator->adapters[iterator->next++];
        }
        if (!next)
            return error(status::no_more_adapters);
        // Each step answers a new handle to the shared state; releasing that handle leaves the
        // iterator unaffected.
        return HandleTable::instance().add(std::move(next));
    });
}

AC_EXPORT AcContext AcAdapterGetMacAddress(AcContext adapter, std::uint8_t* mac)
{
    return guarded([&]() -> AcContext {
        auto state = adapter_of(adapter);
        if (!mac)
            return error(status::null_function_parameter, "the address buffer is null");
        // Writes exactly six bytes, so the caller's buffer must have room for them.
        std::copy(state->mac.begin(), state->mac.end(), mac);
        return success();
    });
}

AC_EXPORT AcContext AcAdapterGetNameA(AcContext adapter, char* name, std::uint32_t size)
{
    return guarded([&]() -> AcContext {
        auto state = adapter_of(adapter);
        if (!name)
            return error(status::null_function_parameter, "the name buffer is null");
        // A zero size is refused because the terminating NUL alone needs one byte.
        if (size == 0)
            return error(status::buffer_too_small, "the name buffer has no room");
        const std::string text = "\\DEVICE\\" + state->net_cfg_instance_id;
        // Cuts the name to size-1 characters and still answers success. With size 10, the
        // 8-character prefix plus the id's first character are written, followed by NUL.
        const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
        std::memcpy(name, text.data(), n);
        name[n] = '\0';
        return success();
    });
}

AC_EXPORT AcContext AcContextCopyHandle(AcContext context)
{
    // The new handle shares the same object, so both handles see one adapter state or one iterator
    // position. Each handle must be released on its own.
    return guarded([&]() -> AcContext { return HandleTable::instance().add(live_object(context)); });
}

// Creates no handle: a null, unknown or failing lookup answers AcContextInvalid directly.
AC_EXPORT int AcContextType(AcContext context)
{
    return guarded(
        [&]() -> int {
            if (!context)
                return AcContextInvalid;
            const auto object = HandleTable::instance().find(context);
            return object ? type_of(*object) : AcContextInvalid;
        },
        AcContextInvalid);
}

// Answers the number directly. A null handle gives 52, an unknown or non-status handle gives 47,
// and failure 41 is returned only if an exception escapes.
AC_EXPORT int AcStatusNumber(AcContext statusContext)
{
    return guarded(
        [&]() -> int {
            if (!statusContext)
                return status::null_context;
            const auto object = HandleTable::instance().find(statusContext);
            if (!object)
                return status::not_correct_context;
            if (const auto* s = std::get_if<std::shared_ptr<const Status>>(&*object))
                return (*s)->number;
            return status::not_correct_context;
        },
        status::failure);
}

// Returns 0 for bad arguments, for non-status handles, and for a plain success without text.
// Otherwise it writes the text, or the status name when the text is empty, cut to size-1 bytes,
// and returns 1. An error made as error(no_more_adapters) therefore writes its name.
AC_EXPORT int AcStatusFormatA(AcContext statusContext, char* text, std::uint32_t size)
{
    return guarded(
        [&]() -> int {
            if (!statusContext || !text || size == 0)
                return 0;
            const auto object = HandleTable::instance().find(statusContext);
            if (!object)
                return 0;
            const auto* s = std::get_if<std::shared_ptr<const Status>>(&*object);
            if (!s)
                return 0;
            const Status& st = **s;
            if (st.text.empty() && st.type == AcContextStatus && st.number == status::success)
                return 0;
            const std::string out = st.text.empty() ? std::string(status_name(st.number)) : st.text;
            const std::size_t n = std::min<std::size_t>(out.size(), size - 1);
            std::memcpy(text, out.data(), n);
            text[n] = '\0';
            return 1;
        },
        0);
}

// An unknown or already released handle is ignored. The object itself is destroyed only once its
// last handle, and any call still holding a copy, let go of it.
AC_EXPORT void AcContextRelease(AcContext context)
{
    guarded(
        [&]() -> int {
            if (context)
                HandleTable::instance().remove(context);
            return 0;
        },
        0);
}

// The timeout argument is unnamed and not read; each query asks the machine once.
AC_EXPORT AcContext AcAdapterQuery(AcContext adapter, std::uint32_t)
{
    return guarded([&]() -> AcContext {
        auto state = adapter_of(adapter);
        proto::AdapterState now;
        const DWORD e = adapter_state(state->net_cfg_instance_id, now);
        int number = 0;
        // An adapter the machine no longer reports becomes status 100, answered like any other
        // state rather than as an error.
        if (e == winhost::ERROR_NOT_FOUND)
            number = status::adapter_currently_missing;
        else if (e)
            return machine_error(e, "asking for the adapter's state");
        else
            number = static_cast<int>(now.supplicant_status);
        std::lock_guard guard(state->lock);
        // Change is judged per adapter state, shared by every handle and iterator that holds it,
        // and by number only. A second query answering 3 after 3 gives 33 even if the refusal text
        // changed. A later missing adapter gives 100.
        if (state->last_reported == number)
            return make_status(AcContextStatus, status::no_status_change);
        state->last_reported = number;
        return make_status(AcContextStatus, number,
                           number == status::adapter_currently_missing
                               ? "the adapter is not present or not started"
                               : std::string(now.refusal));
    });
}

// The version argument is unnamed and not read.
AC_EXPORT AcContext AcContextConfigWpaEx(AcContext adapter, int, const char* passphrase,
                                         const char* ssid, const std::uint8_t* key,
                                         std::uint32_t keyLength)
{
    return guarded([&]() -> AcContext {
        auto state = adapter_of(adapter);
        Config c;
        c.method = Config::Method::psk;
        // A key takes priority: when one is given, passphrase and ssid are not examined at all.
        if (key) {
            if (keyLength != 32)
                return error(status::invalid_parameter, "a pre-shared key has 32 bytes");
            c.key = Secret(std::span<const std::uint8_t>(key, keyLength));
        } else {
            if (!passphrase || !ssid)
                return error(status::null_function_parameter,
                             "a passphrase needs the network name");
            if (!printable_passphrase(passphrase))
                return error(status::invalid_parameter,
                             "a passphrase has 8 to 63 printable characters");
            // The network name is limited to 32 bytes as counted by strlen; an empty name passes.
            if (std::strlen(ssid) > 32)
                return error(status::invalid_parameter, "a network name has at most 32 bytes");
            c.passphrase = Secret(std::string_view(passphrase));
            c.ssid = ssid;
        }
        // Replaces any earlier configuration of any method, which then serves the next
        // AcAdapterAuthenticate.
        std::lock_guard guard(state->lock);
        state->config = std::move(c);
        return success();
    });
}

// The reserved and option integers are unnamed and not read; all the work is in configure_eap.
AC_EXPORT AcContext AcContextConfigPeapCredentialsA(AcContext adapter, const char* identity, int,
                                                    int, int tunnelType, const char* user,
                                                    const char* password, int, int, int)
{
    return guarded([&]() -> AcContext {
        return configure_eap(adapter, Config::Method::peap, identity, tunnelType, user, password);
    });
}

AC_EXPORT AcContext AcContextConfigTTLSCredentialsA(AcContext adapter, const char* identity, int,
                                                    int, int tunnelType, const char* user,
                                                    const char* password, int, int, int)
{
    return guarded([&]() -> AcContext {
        return configure_eap(adapter, Config::Method::ttls, identity, tunnelType, user, password);
    });
}

AC_EXPORT AcContext AcContextConfigTLSCredentialsA(AcContext adapter, const char* user, int,
                                                   const AcStructBlobKey* key, int, int, int)
{
    return guarded([&]() -> AcContext {
        auto state = adapter_of(adapter);
        if (!user || !key)
            return error(status::null_function_parameter,
                         "the user name and the certificate key are needed");
        // A length beyond the 150-byte array is refused before copying, so the copy never reads
        // past key. A length of 0 passes and leaves an empty hash, for which certificate_name
        // answers an empty name.
        if (key->length > sizeof key->key)
            return error(status::invalid_parameter, "the certificate key is longer than 150 bytes");
        Config c;
        c.method = Config::Method::tls;
        c.user = user;
        c.certificate_hash.assign(key->key, key->key + key->length);
        std::lock_guard guard(state->lock);
        state->config = std::move(c);
        return success();
    });
}

AC_EXPORT AcContext AcAdapterCfgSpecial(AcContext adapter, int option, int value)
{
    return guarded([&]() -> AcContext {
        auto state = adapter_of(adapter);
        std::lock_guard guard(state->lock);
        // Any option number is accepted; a later call with the same option overwrites the earlier
        // value.
        state->options[option] = value;
        return success();
    });
}

// The flags argument is unnamed and not read.
AC_EXPORT AcContext AcAdapterAuthenticate(AcContext adapter, int)
{
    return guarded([&]() -> AcContext {
        auto state = adapter_of(adapter);
        proto::SupplicantConfigureRequest request;
        request.net_cfg_instance_id = state->net_cfg_instance_id;
        std::vector<std::uint8_t> certificate_hash;
        {
            // The request is filled from the configuration under the lock, copying the secrets
            // out. The lock is therefore not held while talking to the machine, and the stored
            // configuration stays for later authentications.
            std::lock_guard guard(state->lock);
            if (!state->config)
                return error(status::failure, "no configuration was given for the adapter");
            const Config& c = *state->config;
            switch (c.method) {
            case Config::Method::psk:
                request.kind = proto::supplicant_kind::psk;
                // A stored key is preferred over a passphrase, matching the choice made when the
                // configuration was given.
                if (!c.key.empty()) {
                    request.psk.assign(c.key.bytes().begin(), c.key.bytes().end());
                } else {
                    request.passphrase = c.passphrase.text();
                    request.ssid = c.ssid;
                }
                break;
            case Config::Method::peap:
            case Config::Method::ttls:
                request.kind = c.method == Config::Method::peap ? proto::supplicant_kind::peap
                                                                : proto::supplicant_kind::ttls;
                request.user = c.user;
                request.password = c.password.text();
                break;
            case Config::Method::tls:
                request.kind = proto::supplicant_kind::tls;
                request.user = c.user;
                certificate_hash = c.certificate_hash;
                break;
            }
        }
        // Not found: an empty name, which the network refuses as it would a wrong certificate.
        if (request.kind == proto::supplicant_kind::tls)
            request.certificate = certificate_name(certificate_hash);
        DWORD after = 0;
        // configure wipes the request's psk, passphrase and password once the call returns,
        // whether it succeeded or not.
        const DWORD e = configure(request, after);
        // A missing adapter becomes error 100, and credentials the machine refused become 59.
        // Every other failure goes through machine_error.
        if (e == winhost::ERROR_NOT_FOUND)
            return error(status::adapter_currently_missing,
                         "the adapter is not present or not started");
        if (e == winhost::ERROR_INVALID_PARAMETER)
            return error(status::invalid_parameter, "the machine refused the credentials");
        if (e)
            return machine_error(e, "starting authentication");
        return success();
    });
}

AC_EXPORT AcContext AcAdapterAuthenticateStop(AcContext adapter)
{
    return guarded([&]() -> AcContext {
        auto state = adapter_of(adapter);
        proto::SupplicantConfigureRequest request;
        request.net_cfg_instance_id = state->net_cfg_instance_id;
        // The stop request carries only the adapter id and the stop kind. The adapter's stored
        // configuration is kept, so it can authenticate again.
        request.kind = proto::supplicant_kind::stop;
        DWORD after = 0;
        const DWORD e = configure(request, after);
        if (e == winhost::ERROR_NOT_FOUND)
            return error(status::adapter_currently_missing,
                         "the adapter is not present or not started");
        if (e)
            return machine_error(e, "stopping authentication");
        return success();
    });
}
