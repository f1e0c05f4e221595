/*
 * Acts as an X clipboard manager on a worker thread with its own display connection. The
 * constructor starts the thread and waits until it has tried to claim the manager selection; the
 * thread then answers selection requests until told to stop. A SAVE_TARGETS request makes it fetch
 * the clipboard text, confirm, and take over the clipboard; later requests are answered from the
 * kept copy. Other threads share just the stop flag, the ownership result and the locked text with
 * it.
 */
#include "StandInClipboardManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <atomic>
#include <chrono>
#include <climits>
#include <future>
#include <mutex>
#include <poll.h>
#include <thread>

// The display, window and atoms belong to the worker thread. `lock` guards `kept`; `owner` needs
// no lock because it is written before the start-up promise is fulfilled and not changed
// afterwards.
struct StandInClipboardManager::State
{
    std::atomic<bool> stop = false;
    bool owner = false;
    mutable std::mutex lock;
    std::optional<QByteArray> kept; // UTF-8
    std::thread thread;

    Display *display = nullptr;
    Window window = 0;
    Atom manager = 0, clipboard = 0, saveTargets = 0, targets = 0, utf8 = 0, property = 0;

    void run(std::promise<bool> &started);
    void serve(const XSelectionRequestEvent &request);
    void save(const XSelectionRequestEvent &request);
    bool waitForNotify(XEvent &event);
    static void reply(Display *display, const XSelectionRequestEvent &request, Atom property);
};

// Ends a selection request by telling the requestor which property holds the data; None as the
// property means refusal. The flush sends it at once instead of leaving it in Xlib's output
// buffer.
void StandInClipboardManager::State::reply(Display *display, const XSelectionRequestEvent &request,
                                           Atom property)
{
    XEvent notify {};
    notify.xselection.type = SelectionNotify;
    notify.xselection.requestor = request.requestor;
    notify.xselection.selection = request.selection;
    notify.xselection.target = request.target;
    notify.xselection.property = property;
    notify.xselection.time = request.time;
    XSendEvent(display, request.requestor, False, NoEventMask, &notify);
    XFlush(display);
}

// The answer to our conversion, 5 s at most.
bool StandInClipboardManager::State::waitForNotify(XEvent &event)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Checking `stop` here too keeps the destructor from waiting out the full five seconds.
    while (std::chrono::steady_clock::now() < deadline && !stop) {
        // Takes just the SelectionNotify for our window and leaves other events queued for the
        // loop in run().
        if (XCheckTypedWindowEvent(display, window, SelectionNotify, &event))
            return true;
        pollfd fd {ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, 20);
    }
    return false;
}

// The quitting owner asks the manager to keep the clipboard: the text is read, the owner told,
// and the clipboard served from here.
void StandInClipboardManager::State::save(const XSelectionRequestEvent &request)
{
    // Clears any earlier content, so that what is read later can come only from this conversion.
    XDeleteProperty(display, window, property);
    XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
    XFlush(display);
    XEvent answer {};
    bool saved = false;
    // A property of None means the owner could not supply UTF-8 text.
    if (waitForNotify(answer) && answer.xselection.property != None) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        // Reads the whole property and deletes it; the length is counted in 32-bit units, hence
        // the division by 4. The type check also turns down an incremental transfer, which arrives
        // as type INCR, so the request is refused.
        if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType,
                               &type, &format, &count, &after, &data)
                == Success
            && type == utf8 && format == 8) {
            std::lock_guard guard(lock);
            kept = QByteArray(reinterpret_cast<const char *>(data), int(count));
            saved = true;
        }
        if (data)
            XFree(data);
    }
    // The answer waits until the text has been copied, because the owner may quit as soon as it is
    // told.
    reply(display, request, saved ? request.property : None);
    if (saved) {
        XSetSelectionOwner(display, clipboard, window, CurrentTime);
        XFlush(display);
    }
}

void StandInClipboardManager::State::serve(const XSelectionRequestEvent &request)
{
    if (request.selection == manager && request.target == saveTargets) {
        save(request);
        return;
    }
    // Older clients may leave the property as None; by X convention the target's name then serves
    // as the property.
    const Atom property = request.property != None ? request.property : request.target;
    std::optional<QByteArray> text;
    {
        // Copies the text so the lock is not held during the X calls below.
        std::lock_guard guard(lock);
        text = kept;
    }
    if (request.selection != clipboard || !text) {
        reply(display, request, None);
        return;
    }
    if (request.target == targets) {
        // Xlib expects format 32 data as an array of longs, even where a long is 64 bits; Atom has
        // that size, so the array can be passed directly.
        const Atom offered[] = {targets, utf8};
        XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(offered), 2);
    } else if (request.target == utf8) {
        XChangeProperty(display, request.requestor, property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(text->constData()),
                        int(text->size()));
    } else {
        reply(display, request, None);
        return;
    }
    reply(display, request, property);
}

// Each path must fulfil `started`, since the constructor blocks on it: with false when there is no
// display, otherwise with the outcome of the claim.
void StandInClipboardManager::State::run(std::promise<bool> &started)
{
    display = XOpenDisplay(nullptr);
    if (!display) {
        started.set_value(false);
        return;
    }
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
    clipboard = XInternAtom(display, "CLIPBOARD", False);
    saveTargets = XInternAtom(display, "SAVE_TARGETS", False);
    targets = XInternAtom(display, "TARGETS", False);
    utf8 = XInternAtom(display, "UTF8_STRING", False);
    property = XInternAtom(display, "STAND_IN_CLIPBOARD_KEPT", False);
    if (XGetSelectionOwner(display, manager) == None)
        XSetSelectionOwner(display, manager, window, CurrentTime);
    // Asks the server again, because another client could have claimed the selection between the
    // check and the claim.
    owner = XGetSelectionOwner(display, manager) == window;
    started.set_value(owner);
    while (owner && !stop) {
        // Xlib may already hold events it has read from the socket, which poll() would not report,
        // so the queue is emptied before sleeping. The 20 ms limit lets `stop` be noticed without
        // X traffic.
        while (XPending(display) > 0) {
            XEvent event {};
            XNextEvent(display, &event);
            if (event.type == SelectionRequest)
                serve(event.xselectionrequest);
        }
        pollfd fd {ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, 20);
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

// Waiting here keeps the local promise alive while the thread uses it and makes running()
// meaningful once construction ends.
StandInClipboardManager::StandInClipboardManager() : m(std::make_shared<State>())
{
    std::promise<bool> started;
    std::future<bool> owner = started.get_future();
    m->thread = std::thread([state = m.get(), &started] { state->run(started); });
    owner.wait();
}

// The thread holds a plain pointer to the state, so it must be joined before the state is
// released.
StandInClipboardManager::~StandInClipboardManager()
{
    m->stop = true;
    m->thread.join();
}

bool StandInClipboardManager::running() const
{
    return m->owner;
}

std::optional<QString> StandInClipboardManager::kept() const
{
    std::lock_guard guard(m->lock);
    if (!m->kept)
        return std::nullopt;
    return QString::fromUtf8(*m->kept);
}
