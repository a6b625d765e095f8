// Names of the supplicant's status numbers, as its error texts show them.
#include "zelutils/errors.h"

#include <algorithm>
#include <array>

namespace zelutils {

namespace {

// One entry of the lookup table: a supplicant status number and its name. The name is a
// string_view over a literal, so the entries need no storage of their own and the whole table can
// be constexpr.
struct StatusName {
    // The only field compared, both by the ordering check and by the search.
    int status;
    std::string_view name;
};

// Sorted by number.
constexpr std::array statusNames{
    StatusName{1, "AcStatusNewAdapter"},
    StatusName{2, "AcStatusRemoveAdapter"},
    StatusName{3, "AcStatusNotAssociated"},
    StatusName{4, "AcStatusNotConnected"},
    StatusName{10, "AcStatus8021xStopped"},
    StatusName{11, "AcStatus8021xGenericInvalid"},
    StatusName{12, "AcStatus8021xGenericSuccess"},
    StatusName{13, "AcStatus8021xConnecting"},
    StatusName{14, "AcStatus8021xDisconnected"},
    StatusName{15, "AcStatus8021xHeld"},
    StatusName{16, "AcStatus8021xAuthenticated"},
    StatusName{18, "AcStatus8021xAcquired"},
    StatusName{19, "AcStatus8021xAuthenticating"},
    StatusName{20, "AcStatus8021xLogoff"},
    StatusName{30, "AcStatusSuccess"},
    StatusName{31, "AcStatusEventAttached"},
    StatusName{32, "AcStatusEventDetached"},
    StatusName{33, "AcStatusNoStatusChange"},
    StatusName{40, "AcErrorBufferTooSmall"},
    StatusName{41, "AcErrorFailure"},
    StatusName{42, "AcErrorInitializationFailure"},
    StatusName{43, "AcErrorKernelOutOfEventHandles"},
    StatusName{45, "AcErrorNoMoreAdapters"},
    StatusName{46, "AcErrorNotAdapterContext"},
    StatusName{47, "AcErrorNotCorrectContext"},
    StatusName{48, "AcErrorNotCorrectContextForEvent"},
    StatusName{49, "AcErrorNotGlobalContext"},
    StatusName{50, "AcErrorNotIteratorContext"},
    StatusName{51, "AcErrorNullFunctionParamater"},
    StatusName{52, "AcErrorNullContext"},
    StatusName{53, "AcErrorOnlyOneCredentialsContext"},
    StatusName{54, "AcErrorOnlyOneGlobalContext"},
    StatusName{55, "AcErrorOnlyOneIteratorContext"},
    StatusName{56, "AcErrorOnlyOneRemoveContext"},
    StatusName{57, "AcErrorOnlyOneStatusContext"},
    StatusName{59, "AcErrorInvalidParameter"},
    StatusName{60, "AcStatus8021xClientGenericRejected"},
    StatusName{61, "AcStatus8021xClientIdentityRejected"},
    StatusName{62, "AcStatus8021xClientPasswordRejected"},
    StatusName{63, "AcStatus8021xEapMethodRejected"},
    StatusName{64, "AcStatus8021xInvalidServerCertificate"},
    StatusName{65, "AcStatus8021xInvalidServerGeneric"},
    StatusName{66, "AcStatus8021xInvalidServerIdentity"},
    StatusName{67, "AcStatus8021xNoAAAServer"},
    StatusName{68, "AcStatus8021xSuccessButInvalidKey"},
    StatusName{69, "AcStatus8021xSuccessKeyReceived"},
    StatusName{70, "AcStatus8021xTlsCertificateRejected"},
    StatusName{71, "AcStatus8021xUnexpectedEarlySuccess"},
    StatusName{72, "AcStatus8021xUnknown"},
    StatusName{73, "AcStatus8021xWaitingForKey"},
    StatusName{74, "AcStatus8021xLeapChallengeToApFailed"},
    StatusName{75, "AcStatus8021xRogueAuthenticationTimeout"},
    StatusName{76, "AcStatus8021xSpecial1AuthenticationTimeout"},
    StatusName{80, "AcStatusDhcpStarting"},
    StatusName{81, "AcStatusDhcpReleasing"},
    StatusName{82, "AcStatusDhcpRenewing"},
    StatusName{83, "AcStatusDhcpSuccess"},
    StatusName{84, "AcStatusDhcpFailure"},
    StatusName{91, "AcStatus8021xKeyReceived"},
    StatusName{100, "AcStatus8021xAdapterCurrentlyMissing"},
    StatusName{101, "AcStatus8021xInterthreadFailure"},
    StatusName{102, "AcStatusWrongPIN"},
    StatusName{103, "AcErrorNotSCardContext"},
    StatusName{104, "AcErrorInvalidSCard"},
    StatusName{105, "AcStatusRemoveSCard"},
    StatusName{106, "AcStatusPINRequired"},
    StatusName{107, "AcStatusNoDevice"},
    StatusName{108, "AcStatusNoSmartCard"},
    StatusName{109, "AcStatusSIMFailure"},
    StatusName{110, "AcStatusNonTrustedServer"},
    StatusName{111, "AcErrorNoServerNameQueued"},
    StatusName{120, "AcStatusAdapterUnbound"},
    StatusName{121, "AcStatusAuthNotReqd"},
    StatusName{122, "AcStatusAuthThreadStarted"},
    StatusName{123, "AcStatusAuthThreadStopped"},
    StatusName{124, "AcStatusConnectionFailure"},
    StatusName{125, "AcStatusConnectionSuccess"},
    StatusName{126, "AcStatusLinkUp"},
    StatusName{127, "AcStatusFastPacAvailable"},
    StatusName{128, "AcStatusFastProvisioningSuccess"},
    StatusName{129, "AcStatusRemoveGSMCard"},
    StatusName{130, "AcSmartCardServiceNotStarted"},
    StatusName{131, "AcStatusWpaMultipleFirstMessage"},
    StatusName{132, "AcStatusFastInvalidPACOpaque"},
};

// The lookup below is a binary search, which needs the table in ascending order of number; this
// assertion fails the build if an entry is added out of place. It checks order only: two entries
// with the same number would still pass, and lower_bound would then always pick the first of them.
static_assert(std::is_sorted(statusNames.begin(), statusNames.end(),
                             [](const StatusName& a, const StatusName& b) { return a.status < b.status; }));

}  // namespace

// Looks up the status by binary search and returns its name. Numbers that fall in gaps of the
// table, such as 5 to 9, 17 or 44, give "Unknown". So do negative numbers and anything above 132.
std::string_view aegisStatusName(int status)
{
    // The comparator takes the entry first and the searched number second, the argument order that
    // lower_bound uses with a value of a different type.
    auto it = std::lower_bound(statusNames.begin(), statusNames.end(), status,
                               [](const StatusName& entry, int s) { return entry.status < s; });
    // lower_bound returns the first entry not below the status, so an exact match still has to be
    // checked. For 17 it lands on the entry for 18, and for 200 it runs off the end; both give
    // "Unknown".
    if (it == statusNames.end() || it->status != status)
        return "Unknown";
    return it->name;
}

}  // namespace zelutils
