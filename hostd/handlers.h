// One handler per request of the table: each decodes nothing and checks nothing itself beyond
// picking the subsystem call; the subsystems check handles and rights.
#pragma once

#include "machine.h"

#include <span>

namespace hostd {

struct Context {
    Machine& machine;
    ConnId conn;
    const Peer& peer;
};

#define ORBX_X(name)                                                                               \
    DWORD handle(Context& ctx, const proto::name##Request& request, proto::name##Reply& reply);
ORBX_HOSTD_REQUESTS(ORBX_X)
#undef ORBX_X

// Decodes one request body, runs its handler, encodes the reply. ERROR_INVALID_DATA for a body
// that is not exactly the request.
DWORD dispatch(Context& ctx, std::uint16_t code, std::span<const std::uint8_t> body,
               proto::Bytes& reply);

}  // namespace hostd
