// The receiver's 6-character pin code: the receiver's IPv4 address and the index
// of its command port in the command-port list (PinCodeTables.h), encoded
// locally for the three private address ranges and obtained from the pin code
// web service for every other address.
//
// Exported as plain C functions by Pinserve and, built from the same sources, by
// Corelet. Every function may be called from any thread; a call that reaches
// the web service blocks its thread for the whole request (up to 10 s to
// connect plus 10 s per read).
#pragma once

#if defined(KS_PINCODE_IN_CORELET)
#include "corelet_export.h"
#define KS_PINCODE_EXPORT CORELET_EXPORT
#elif defined(KS_PINCODE_STATIC)
#define KS_PINCODE_EXPORT
#else
#include "pinserve_export.h"
#define KS_PINCODE_EXPORT PINSERVE_EXPORT
#endif

// Size of the room id buffer that ParsePinCode fills: a room id the web service
// returns is at most PINCODE_ROOM_ID_BUFFER_SIZE - 1 characters; a longer one
// makes ParsePinCode fail rather than overrun the caller's buffer.
#define PINCODE_ROOM_ID_BUFFER_SIZE 65

// The socket layer's IPv4 address record; a caller that fills or reads one
// has the socket headers already, so this header does not pull them in.
struct in_addr;

#ifdef __cplusplus
extern "C" {
#endif

// Writes the code for `address` (network byte order) and `portIndex` (0 to 3)
// and a terminating NUL into `output` (at least 7 bytes). With `forceServer`,
// or for an address outside 10/8, 172.16/12 and 192.168/16, the code comes
// from the web service, which is sent `mac` and `roomId` ("null" when null);
// when the service cannot be reached or refuses, a private address still gets
// its local code. False for a port index of 4 or more, address 0 or
// 255.255.255.255, a null output, or no code; nothing is written then.
KS_PINCODE_EXPORT bool GeneratePinCode(bool forceServer, unsigned int address, unsigned int portIndex,
                                       const char* mac, char* output, const char* roomId);

// Decodes a code of exactly six characters of the code alphabet into the
// address and the port index; a code that is no local code is looked up at the
// web service, which also gives the room id (copied into `roomId` when it is
// not null; it must hold PINCODE_ROOM_ID_BUFFER_SIZE bytes). False for null
// arguments, a code of another length or with another character, or a failed
// lookup; the outputs are written only on success. A service answer whose port
// is not in the command-port list leaves `portIndex` unchanged.
KS_PINCODE_EXPORT bool ParsePinCode(const char* code, struct in_addr* address, int* portIndex, char* roomId);

// Chooses the web service's production (true) or test (false) base URL, both
// settings of the deployment; production is in force at load time.
KS_PINCODE_EXPORT void SetupEnv(bool production);

#ifdef __cplusplus
}
#endif
