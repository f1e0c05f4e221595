/*
 * Watches the keyboard and the pointer buttons through raw XInput events on the root window, and
 * grabs single keys so that they reach no application. After open has set up the connection, key
 * tables and socket notifier, readPending drains the queue, handle turns raw events into onKey and
 * onPointer calls, and a core KeyPress becomes onSwallowed. The key tables serve both the events
 * and the grab masks. keysDown and the grab calls wait for replies, which can pull events into
 * Xlib's queue unnoticed by the notifier, so they schedule another readPending. Nothing is locked:
 * use it on one thread.
 */
#include "X11KeyEvents.h"

#include "Platform/X11/X11Connection.h"

#include <QList>
#include <QSocketNotifier>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace {

struct XFreeDeleter
{
    void operator()(void *data) const
    {
        if (data)
            XFree(data);
    }
};

} // namespace

struct X11KeyEvents::Connection
{
    std::unique_ptr<X11Connection> x11;
    Display *display = nullptr;
    xcb_connection_t *xcb = nullptr;
    Window root = 0;
    int xiOpcode = 0;
    std::vector<int> xtestKeyboards; // the XTest devices' ids
    int minCode = 8, maxCode = 255;
    std::vector<quint32> firstKeysym; // by key code − minCode
    // modifier bit → its key codes, as XGetModifierMapping gives it
    std::vector<std::vector<quint32>> modifierKeys = std::vector<std::vector<quint32>>(8);
    // The time of the last event with the clock's wraps added; lastReadAt is when that event was
    // read here, and serverNow combines the two.
    quint64 lastServerMs = 0; // unwrapped
    bool sawEvent = false;
    std::chrono::steady_clock::time_point lastReadAt = std::chrono::steady_clock::now();
};

X11KeyEvents::X11KeyEvents() : m(std::make_unique<Connection>()) { }

X11KeyEvents::~X11KeyEvents() = default;

std::unique_ptr<X11KeyEvents> X11KeyEvents::open(QString &failure)
{
    std::unique_ptr<X11KeyEvents> events(new X11KeyEvents);
    Connection &c = *events->m;
    c.x11 = X11Connection::open();
    c.display = c.x11 ? c.x11->display() : nullptr;
    if (!c.display) {
        const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
        failure = wayland
            ? QStringLiteral("The talk key needs an X11 session: in this Wayland session Parlo "
                             "cannot watch the keyboard. Log in with an X11 session to dictate "
                             "with the talk key.")
            : QStringLiteral("The talk key needs an X11 display, and none could be opened.");
        return nullptr;
    }
    int event = 0, error = 0;
    // The version asked for; the call overwrites both with what the server supports, and anything
    // under 2.1 is refused.
    int major = 2, minor = 2;
    if (!XQueryExtension(c.display, "XInputExtension", &c.xiOpcode, &event, &error)
        || XIQueryVersion(c.display, &major, &minor) != Success || major < 2
        || (major == 2 && minor < 1)) {
        failure = QStringLiteral("The X server lacks XInput 2.1, so Parlo cannot watch the "
                                 "talk key.");
        return nullptr;
    }
    c.xcb = XGetXCBConnection(c.display);
    c.root = DefaultRootWindow(c.display);

    int deviceCount = 0;
    if (XIDeviceInfo *devices = XIQueryDevice(c.display, XIAllDevices, &deviceCount)) {
        for (int i = 0; i < deviceCount; ++i) {
            if (devices[i].use == XISlaveKeyboard
                && QByteArray(devices[i].name).endsWith("XTEST keyboard"))
                c.xtestKeyboards.push_back(devices[i].deviceid);
        }
        XIFreeDeviceInfo(devices);
    }
    events->readKeymap();

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    // Selecting the master devices gives one event per key movement; selecting all devices would
    // deliver it for the slave and again for its master.
    XIEventMask mask {XIAllMasterDevices, sizeof bits, bits};
    for (const int type :
         {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease})
        XISetMask(bits, type);
    XISelectEvents(c.display, c.root, &mask, 1);
    XSync(c.display, False);

    events->m_notifier
        = new QSocketNotifier(ConnectionNumber(c.display), QSocketNotifier::Read, events.get());
    QObject::connect(events->m_notifier, &QSocketNotifier::activated, events.get(),
                     &X11KeyEvents::readPending);
    // XSync may already have read events into Xlib's queue, where the socket no longer shows.
    QMetaObject::invokeMethod(events.get(), &X11KeyEvents::readPending, Qt::QueuedConnection);
    return events;
}

void X11KeyEvents::readKeymap()
{
    Connection &c = *m;
    XDisplayKeycodes(c.display, &c.minCode, &c.maxCode);
    const int count = c.maxCode - c.minCode + 1;
    int perCode = 0;
    std::unique_ptr<KeySym, XFreeDeleter> syms(
        XGetKeyboardMapping(c.display, KeyCode(c.minCode), count, &perCode));
    c.firstKeysym.assign(count, 0);
    if (syms && perCode > 0) {
        // Each code has a row of perCode keysyms, and only the first, the unshifted one, is kept:
        // with minCode 8 and 7 per row, code 38 is row 30 and starts at element 210.
        for (int i = 0; i < count; ++i)
            c.firstKeysym[i] = quint32(syms.get()[i * perCode]);
    }
    for (auto &keys : c.modifierKeys)
        keys.clear();
    if (XModifierKeymap *map = XGetModifierMapping(c.display)) {
        for (int bit = 0; bit < 8; ++bit) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                // The map is eight rows of max_keypermod slots, with 0 in the unused ones: at 4
                // per row, Mod1 (bit 3) has elements 12 to 15.
                if (const KeyCode code = map->modifiermap[bit * map->max_keypermod + k])
                    c.modifierKeys[bit].push_back(code);
            }
        }
        XFreeModifiermap(map);
    }
}

void X11KeyEvents::readPending()
{
    Connection &c = *m;
    // Must run until the queue is empty: events already in Xlib's memory do not make the socket
    // readable again.
    while (XPending(c.display)) {
        XEvent event;
        XNextEvent(c.display, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            readKeymap();
            continue;
        }
        // Core key events come only from our own grabs: the raw events already told which key
        // moved, this tells that the key reached no application.
        if (event.type == KeyPress) {
            if (onSwallowed)
                onSwallowed(quint32(event.xkey.keycode));
            continue;
        }
        if (event.type != GenericEvent || event.xcookie.extension != c.xiOpcode)
            continue;
        // The raw data is fetched separately from the event and freed right after, so the pointer
        // that handle gets is valid only during that call.
        if (XGetEventData(c.display, &event.xcookie)) {
            handle(&event.xcookie);
            XFreeEventData(c.display, &event.xcookie);
        }
    }
}

void X11KeyEvents::handle(void *cookiePointer)
{
    Connection &c = *m;
    const auto *cookie = static_cast<XGenericEventCookie *>(cookiePointer);
    const auto *raw = static_cast<const XIRawEvent *>(cookie->data);
    const auto readAt = std::chrono::steady_clock::now();
    // Done before the type is looked at, so a key repeat or a button also renews the clock that
    // serverNow extends.
    const double time = unwrap(raw->time);
    c.lastReadAt = readAt;
    switch (cookie->evtype) {
    case XI_RawKeyPress:
    case XI_RawKeyRelease: {
        // Auto-repeat is dropped, so a held key gives one down until its release.
        if (raw->flags & XIKeyRepeat)
            return;
        KeyEvent key;
        key.code = quint32(raw->detail);
        const int index = raw->detail - c.minCode;
        key.keysym = index >= 0 && index < int(c.firstKeysym.size()) ? c.firstKeysym[index] : 0;
        key.down = cookie->evtype == XI_RawKeyPress;
        key.time = time;
        key.fromXTest = std::find(c.xtestKeyboards.begin(), c.xtestKeyboards.end(), raw->sourceid)
            != c.xtestKeyboards.end();
        key.readAt = readAt;
        if (onKey)
            onKey(key);
        break;
    }
    case XI_RawButtonPress:
        if (onPointer)
            onPointer();
        break;
    case XI_RawButtonRelease:
        if (raw->detail == Button1 && onPointer)
            onPointer();
        break;
    default:
        break;
    }
}

double X11KeyEvents::unwrap(unsigned long serverMilliseconds)
{
    Connection &c = *m;
    // The server's clock is 32 bits of milliseconds and wraps after 49.7 days.
    const quint64 low = serverMilliseconds & 0xffffffffu;
    // Puts the high half of the last time on the new low half; a result more than 2^31 ms behind
    // the last time means a wrap. After 0xfffffff0, a low half of 0x10 gives 0x100000010, while an
    // event a few milliseconds out of order gets no wrap added.
    quint64 value = (c.lastServerMs & ~quint64(0xffffffffu)) | low;
    if (c.sawEvent && value + 0x80000000u < c.lastServerMs)
        value += quint64(1) << 32;
    c.lastServerMs = value;
    c.sawEvent = true;
    return double(value) / 1000.0;
}

double X11KeyEvents::serverNow() const
{
    const auto elapsed = std::chrono::steady_clock::now() - m->lastReadAt;
    // Adds the local time since the last event was read: one stamped 5000 ms and read 0.25 s ago
    // gives 5.25. It is server time only once an event has been handled, as lastServerMs is 0
    // until then.
    return double(m->lastServerMs) / 1000.0 + std::chrono::duration<double>(elapsed).count();
}

std::bitset<256> X11KeyEvents::keysDown()
{
    char bits[32] = {};
    XQueryKeymap(m->display, bits);
    // The reply has one bit per key code, lowest first: code 38 is bit 6 of byte 4.
    std::bitset<256> down;
    for (int code = 0; code < 256; ++code)
        down[code] = (bits[code / 8] >> (code % 8)) & 1;
    // The reply may have brought events with it.
    QMetaObject::invokeMethod(this, &X11KeyEvents::readPending, Qt::QueuedConnection);
    return down;
}

QList<quint32> X11KeyEvents::keycodesOf(const QList<quint32> &keysyms) const
{
    QList<quint32> codes;
    // A keysym may sit on several keys, so all of them are returned, in rising order of code. A
    // key without a keysym holds 0 and matches nothing.
    for (int i = 0; i < int(m->firstKeysym.size()); ++i) {
        if (m->firstKeysym[i] != 0 && keysyms.contains(m->firstKeysym[i]))
            codes.append(quint32(m->minCode + i));
    }
    return codes;
}

unsigned X11KeyEvents::modifierMaskOf(quint32 code) const
{
    for (int bit = 0; bit < 8; ++bit) {
        const auto &keys = m->modifierKeys[bit];
        if (std::find(keys.begin(), keys.end(), code) != keys.end())
            return 1u << bit;
    }
    return 0;
}

unsigned X11KeyEvents::altMask() const
{
    for (const quint32 code : keycodesOf({XK_Alt_L, XK_Alt_R, XK_Meta_L})) {
        const unsigned mask = modifierMaskOf(code);
        // Shift, Lock and Control are 1, 2 and 4, so only Mod1 (8) and higher bits are accepted;
        // Mod1 is the answer when no Alt or Meta key has such a bit.
        if (mask > ControlMask)
            return mask;
    }
    return Mod1Mask;
}

QList<unsigned> X11KeyEvents::lockCombinations() const
{
    unsigned numLock = 0;
    for (const quint32 code : keycodesOf({XK_Num_Lock}))
        numLock |= modifierMaskOf(code);
    // A grab matches one exact modifier state, so each state of the locks needs its own: with Num
    // Lock on Mod2 (16) the list is 0, 2, 16 and 18.
    QList<unsigned> combinations {0, LockMask};
    if (numLock && numLock != LockMask)
        combinations << numLock << (numLock | LockMask);
    return combinations;
}

X11KeyEvents::Grab X11KeyEvents::grabKey(quint32 code, unsigned modifiers, unsigned long window)
{
    const auto on = xcb_window_t(window ? window : m->root);
    // Checked requests: a refusal comes back here instead of reaching Xlib's error handler.
    std::vector<xcb_void_cookie_t> cookies;
    for (const unsigned locks : lockCombinations()) {
        cookies.push_back(xcb_grab_key_checked(m->xcb, 0, on, uint16_t(modifiers | locks),
                                               xcb_keycode_t(code), XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC));
    }
    Grab grab = Grab::taken;
    for (const auto cookie : cookies) {
        if (xcb_generic_error_t *error = xcb_request_check(m->xcb, cookie)) {
            // A missing window outranks a refusal; otherwise one failed combination is enough to
            // report the key as refused.
            if (error->error_code == BadWindow)
                grab = Grab::windowGone;
            else if (grab == Grab::taken)
                grab = Grab::refused;
            std::free(error);
        }
    }
    QMetaObject::invokeMethod(this, &X11KeyEvents::readPending, Qt::QueuedConnection);
    return grab;
}

void X11KeyEvents::ungrabKey(quint32 code, unsigned modifiers, unsigned long window)
{
    const auto on = xcb_window_t(window ? window : m->root);
    std::vector<xcb_void_cookie_t> cookies;
    // Must cover the same combinations as grabKey, or the key would stay grabbed in some lock
    // state.
    for (const unsigned locks : lockCombinations()) {
        cookies.push_back(
            xcb_ungrab_key_checked(m->xcb, xcb_keycode_t(code), on, uint16_t(modifiers | locks)));
    }
    // A window that went took its grabs with it: the error says nothing new.
    for (const auto cookie : cookies)
        std::free(xcb_request_check(m->xcb, cookie));
    QMetaObject::invokeMethod(this, &X11KeyEvents::readPending, Qt::QueuedConnection);
}

void X11KeyEvents::giveBack(quint32 code)
{
    // The last argument is a delay in milliseconds and CurrentTime is 0, so both events go out at
    // once. A grab on the key that still stands could catch this press too, so it has to be
    // released first.
    XTestFakeKeyEvent(m->display, code, True, CurrentTime);
    XTestFakeKeyEvent(m->display, code, False, CurrentTime);
    XFlush(m->display);
}
