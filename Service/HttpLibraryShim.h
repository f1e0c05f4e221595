#pragma once

// Where the service stands between libmicrohttpd and the socket, for a version of it that has
// no hook of its own for either: every read of a connection passes through its RequestFraming,
// and every answer the library makes up itself (a page for a request it cannot read) becomes the
// service's JSON refusal. Both rest on the library calling recv, gnutls_record_recv and
// MHD_queue_response through the dynamic linker; verify() shows at start that it does.

#include <QString>

class RequestFraming;
struct MHD_Daemon;

namespace HttpLibraryShim {

// The library version this build saw, and those the shim was proven against (comma-separated),
// from the build's check (MicrohttpdVersions.cmake).
constexpr const char *builtVersion = PARLO_MICROHTTPD_BUILT;
constexpr const char *provenVersions = PARLO_MICROHTTPD_PROVEN;

// Reads of connection `fd` (decrypted ones when `tls`) go through `framing` until detach().
void attach(int fd, RequestFraming *framing, bool tls);
void detach(int fd);

// Empty when the running library is the version above and a plain daemon of this process
// (one without a listening socket, whose requests the service answers, with a memory limit of
// a head under `headBytes`) refuses a folded head, a broken chunk and a head of `headBytes`
// with the service's own single answer; else the sentence why not.
QString verify(MHD_Daemon *plainDaemon, int headBytes);

} // namespace HttpLibraryShim
