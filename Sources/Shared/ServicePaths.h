#pragma once

#include <QString>

// The service's paths, shared by the service that answers them, the client that asks and the test
// server that stands in for the service. Absolute; the client appends `relative(path)` to its base
// address, which may hold a path of its own.
namespace ServicePaths {

inline constexpr char health[] = "/v1/health";
inline constexpr char owner[] = "/v1/owner";
inline constexpr char authPrefix[] = "/v1/auth/"; // "/v1/auth/<provider>/start"
inline constexpr char authStartSuffix[] = "/start";
inline constexpr char authProviders[] = "/v1/auth/providers";
inline constexpr char authAppleStart[] = "/v1/auth/apple/start";
inline constexpr char authGoogleStart[] = "/v1/auth/google/start";
inline constexpr char authFinish[] = "/v1/auth/finish";
inline constexpr char authEmailStart[] = "/v1/auth/email/start";
inline constexpr char authEmailFinish[] = "/v1/auth/email/finish";
inline constexpr char me[] = "/v1/me";
inline constexpr char currentSession[] = "/v1/sessions/current";
inline constexpr char emailPreferences[] = "/v1/email-preferences";
inline constexpr char privacy[] = "/v1/privacy";
inline constexpr char active[] = "/v1/active";
inline constexpr char sync[] = "/v1/sync";
inline constexpr char samples[] = "/v1/samples";
inline constexpr char complete[] = "/v1/complete";

// The path below the service's base address ("v1/me").
inline QString relative(const char *path)
{
    return QString::fromLatin1(path + 1);
}

} // namespace ServicePaths
