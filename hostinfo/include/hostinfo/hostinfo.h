/* HostInfo: what the utility and the wizard ask about the host. The four exports, by their
 * ordinals on Windows: 1 ShowWZDlg, 2 IsAdapterWorking, 3 GetOSVersion, 4 GetIpInformation.
 * Texts are 8-bit ANSI. */
#pragma once

#define HOSTINFO_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* OS codes of GetOSVersion. */
#define HOSTINFO_OS_UNKNOWN (-2)
#define HOSTINFO_OS_WIN32S 0
#define HOSTINFO_OS_WIN95 1
#define HOSTINFO_OS_WIN98 2
#define HOSTINFO_OS_WINME 3
#define HOSTINFO_OS_NT4 4
#define HOSTINFO_OS_WIN2000 5
#define HOSTINFO_OS_WINXP 6
#define HOSTINFO_OS_WIN2003 7

/* Size of GetIpInformation's output area: address, default gateway and mask, 20 bytes each. */
#define HOSTINFO_IP_TEXT 20
#define HOSTINFO_IP_INFORMATION (3 * HOSTINFO_IP_TEXT)

/* Opens Windows' wireless dialog for the adapter with that hardware id (Windows XP only): 1 when
 * it was opened, 0 otherwise. */
HOSTINFO_EXPORT int ShowWZDlg(const char* hardwareId);

/* Nonzero when an adapter with that hardware id is installed and bound to the IP stack. */
HOSTINFO_EXPORT int IsAdapterWorking(const char* hardwareId);

/* The OS code of the running Windows, computed once. */
HOSTINFO_EXPORT int GetOSVersion(void);

/* The IP address, default gateway and mask of the adapter with that hardware address, as dotted
 * texts in `information` (HOSTINFO_IP_INFORMATION bytes); each reads "0.0.0.0" when nothing is
 * found. 1 when the adapter was found, 0 otherwise. */
HOSTINFO_EXPORT int GetIpInformation(const unsigned char* hardwareAddress, char* information);

#ifdef __cplusplus
}
#endif
