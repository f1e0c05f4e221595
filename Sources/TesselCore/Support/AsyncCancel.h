#pragma once

// Cancellation: a shared flag with callbacks. A CancelSource cancels; the CancelTokens it hands
// out observe. A source made from a parent token is cancelled together with its parent (and can
// also be cancelled on its own). Everything here is thread-safe.

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

// The failure of a cancelled operation. It is not a TesselError: a cancelled step ends silently,
// and handlers that turn failures into messages must let it pass.
class Cancelled : public std::exception
{
public:
    const char *what() const noexcept override;
};

// Keeps a cancellation callback registered; destroying it unregisters the callback and, when the
// callback is running on another thread at that moment, waits for it to return.
class CancelRegistration
{
public:
    CancelRegistration() = default;
    CancelRegistration(CancelRegistration &&) noexcept = default;
    CancelRegistration &operator=(CancelRegistration &&) noexcept = default;
    ~CancelRegistration() = default;

    void reset() { m_callback.reset(); }

private:
    friend class CancelToken;
    using Callback = std::stop_callback<std::function<void()>>;
    std::unique_ptr<Callback> m_callback;
};

class CancelToken
{
public:
    // A token that is never cancelled.
    CancelToken() = default;

    bool isCancelled() const noexcept { return m_token.stop_requested(); }
    // Throws Cancelled when cancelled: the re-check after every wait.
    void check() const;

    // Runs `callback` once, on the thread that cancels, or at once (on this thread) when the
    // token is already cancelled. It must not block: it usually only posts work elsewhere.
    [[nodiscard]] CancelRegistration onCancel(std::function<void()> callback) const;

private:
    friend class CancelSource;
    explicit CancelToken(std::stop_token token) : m_token(std::move(token)) { }
    std::stop_token m_token;
};

// Copies share one flag: cancelling any copy cancels them all.
class CancelSource
{
public:
    CancelSource() = default;
    // A child: cancelled when `parent` is (at once when it already is).
    explicit CancelSource(const CancelToken &parent);

    CancelToken token() const { return CancelToken(m_source.get_token()); }
    void cancel() noexcept { m_source.request_stop(); }
    bool isCancelled() const noexcept { return m_source.stop_requested(); }

private:
    std::stop_source m_source;
    std::shared_ptr<CancelRegistration> m_parentLink;
};
