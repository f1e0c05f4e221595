/*
 * Supplies a keychain with no store behind it, as a new stateless object per call.
 */
#include "Model/Keychain.h"

namespace {

// Keeps the inherited keyringState(), which therefore gives open, not absent.
class NoKeychain : public Keychain
{
public:
    std::optional<QString> sessionToken() const override { return std::nullopt; }
    std::optional<QString> storedAPIKey(bool) const override { return std::nullopt; }
    // The environment and ".env" files are not searched either.
    std::optional<QString> resolveAPIKey(bool, const QString &) const override
    {
        return std::nullopt;
    }
    bool saveAPIKey(const QString &) override { return false; }
};

} // namespace

std::shared_ptr<Keychain> Keychain::none()
{
    return std::make_shared<NoKeychain>();
}
