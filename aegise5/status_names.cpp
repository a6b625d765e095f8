/*
 * Maps the supplicant's numeric statuses to their names using a constant table of number and name
 * pairs kept in ascending number order. status_name binary-searches that table. Any number the
 * table does not hold gets "Unknown", including gaps such as 5 or 17, anything above 132 and
 * negative numbers. A compile-time check of the order keeps the search correct when entries are
 * added or moved.
 */
#include "aegise5/status_names.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace aegise5 {

namespace {

// Entries must stay in ascending number order because status_name uses a binary search over them.
// The numbers have gaps (5 to 9, 17, 44, 58, 77 to 79 and others), and every gap answers
// "Unknown".
constexpr std::pair<int, std::string_view> names[] = {
    {1, "AcStatusNewAdapter"},
    {2, "AcStatusRemoveAdapter"},
    {3, "AcStatusNotAssociated"},
    {4, "AcStatusNotConnected"},
    {10, "AcStatus8021xStopped"},
    {11, "AcStatus8021xGenericInvalid"},
    {12, "AcStatus8021xGenericSuccess"},
    {13, "AcStatus8021xConnecting"},
    {14, "AcStatus8021xDisconnected"},
    {15, "AcStatus8021xHeld"},
    {16, "AcStatus8021xAuthenticated"},
    {18, "AcStatus8021xAcquired"},
    {19, "AcStatus8021xAuthenticating"},
    {20, "AcStatus8021xLogoff"},
    {30, "AcStatusSuccess"},
    {31, "AcStatusEventAttached"},
    {32, "AcStatusEventDetached"},
    {33, "AcStatusNoStatusChange"},
    {40, "AcErrorBufferTooSmall"},
    {41, "AcErrorFailure"},
    {42, "AcErrorInitializationFailure"},
    {43, "AcErrorKernelOutOfEventHandles"},
    {45, "AcErrorNoMoreAdapters"},
    {46, "AcErrorNotAdapterContext"},
    {47, "AcErrorNotCorrectContext"},
    {48, "AcErrorNotCorrectContextForEvent"},
    {49, "AcErrorNotGlobalContext"},
    {50, "AcErrorNotIteratorContext"},
    {51, "AcErrorNullFunctionParamater"},
    {52, "AcErrorNullContext"},
    {53, "AcErrorOnlyOneCredentialsContext"},
    {54, "AcErrorOnlyOneGlobalContext"},
    {55, "AcErrorOnlyOneIteratorContext"},
    {56, "AcErrorOnlyOneRemoveContext"},
    {57, "AcErrorOnlyOneStatusContext"},
    {59, "AcErrorInvalidParameter"},
    {60, "AcStatus8021xClientGenericRejected"},
    {61, "AcStatus8021xClientIdentityRejected"},
    {62, "AcStatus8021xClientPasswordRejected"},
    {63, "AcStatus8021xEapMethodRejected"},
    {64, "AcStatus8021xInvalidServerCertificate"},
    {65, "AcStatus8021xInvalidServerGeneric"},
    {66, "AcStatus8021xInvalidServerIdentity"},
    {67, "AcStatus8021xNoAAAServer"},
    {68, "AcStatus8021xSuccessButInvalidKey"},
    {69, "AcStatus8021xSuccessKeyReceived"},
    {70, "AcStatus8021xTlsCertificateRejected"},
    {71, "AcStatus8021xUnexpectedEarlySuccess"},
    {72, "AcStatus8021xUnknown"},
    {73, "AcStatus8021xWaitingForKey"},
    {74, "AcStatus8021xLeapChallengeToApFailed"},
    {75, "AcStatus8021xRogueAuthenticationTimeout"},
    {76, "AcStatus8021xSpecial1AuthenticationTimeout"},
    {80, "AcStatusDhcpStarting"},
    {81, "AcStatusDhcpReleasing"},
    {82, "AcStatusDhcpRenewing"},
    {83, "AcStatusDhcpSuccess"},
    {84, "AcStatusDhcpFailure"},
    {91, "AcStatus8021xKeyReceived"},
    {100, "AcStatus8021xAdapterCurrentlyMissing"},
    {101, "AcStatus8021xInterthreadFailure"},
    {102, "AcStatusWrongPIN"},
    {103, "AcErrorNotSCardContext"},
    {104, "AcErrorInvalidSCard"},
    {105, "AcStatusRemoveSCard"},
    {106, "AcStatusPINRequired"},
    {107, "AcStatusNoDevice"},
    {108, "AcStatusNoSmartCard"},
    {109, "AcStatusSIMFailure"},
    {110, "AcStatusNonTrustedServer"},
    {111, "AcErrorNoServerNameQueued"},
    {120, "AcStatusAdapterUnbound"},
    {121, "AcStatusAuthNotReqd"},
    {122, "AcStatusAuthThreadStarted"},
    {123, "AcStatusAuthThreadStopped"},
    {124, "AcStatusConnectionFailure"},
    {125, "AcStatusConnectionSuccess"},
    {126, "AcStatusLinkUp"},
    {127, "AcStatusFastPacAvailable"},
    {128, "AcStatusFastProvisioningSuccess"},
    {129, "AcStatusRemoveGSMCard"},
    {130, "AcSmartCardServiceNotStarted"},
    {131, "AcStatusWpaMultipleFirstMessage"},
    {132, "AcStatusFastInvalidPACOpaque"},
};

// std::is_sorted compares whole pairs, and the first element decides first, so the build fails as
// soon as an entry is out of number order.
static_assert(std::is_sorted(std::begin(names), std::end(names)));

}  // namespace

// The returned view points at a string literal with static storage, so it stays valid after the
// call returns.
std::string_view status_name(int number)
{
    // lower_bound returns the first entry whose number is not below the one asked for. For 17 that
    // is the entry for 18, and for 200 it is the end of the table.
    const auto* it = std::lower_bound(std::begin(names), std::end(names), number,
                                      [](const auto& entry, int n) { return entry.first < n; });
    // The equality check is needed because lower_bound lands on the next larger entry for a gap
    // (17 lands on 18) and on the end past 132. Both cases give "Unknown".
    return it != std::end(names) && it->first == number ? it->second : "Unknown";
}

}  // namespace aegise5
