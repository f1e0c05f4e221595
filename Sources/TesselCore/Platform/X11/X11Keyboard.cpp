/*
 * Turns characters and key names into XTest key events by way of a table from keysym to keycode. A
 * typed run goes through `beginRun`, which reads the server's keymap and maps absent characters
 * onto empty keycodes, then `type` for the characters, then `endRun`, which starts the timer that
 * empties those keycodes. Chords such as Ctrl+V skip the borrowing and look their keys up in a
 * freshly checked map. Both paths end in `tap`, and from there in `send`. The state they share
 * sits in `Connection`: `places`, `spare` and `borrowed` have to change together, and `stale` says
 * when the table must be read again.
 */
#include "X11Keyboard.h"

#include "Platform/X11/X11Connection.h"

#include <QHash>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// The keysym that types a code point: named keysyms for the control characters a text may hold,
// Latin-1 as itself, everything else as a Unicode keysym (0x01000000 + code point).
KeySym keysymFor(char32_t codePoint)
{
    switch (codePoint) {
    case U'\n':
    case U'\r':
        return XK_Return;
    case U'\t':
        return XK_Tab;
    case U'\b':
        return XK_BackSpace;
    case 0x1b:
        return XK_Escape;
    default:
        break;
    }
    // Printable ASCII and the upper half of Latin-1 have keysyms equal to their code points: é is
    // 0xE9 both ways.
    if ((codePoint >= 0x20 && codePoint <= 0x7e) || (codePoint >= 0xa0 && codePoint <= 0xff))
        return codePoint;
    // The remaining control characters, the surrogates and values past U+10FFFF have no keysym
    // here; `beginRun` passes over them and `type` returns false.
    if (codePoint < 0x20 || (codePoint >= 0x7f && codePoint < 0xa0) || codePoint > 0x10ffff
        || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return NoSymbol;
    // For example, € (U+20AC) becomes 0x010020AC.
    return 0x01000000 | codePoint;
}

KeySym keysymFor(SpecialKey key)
{
    switch (key) {
    case SpecialKey::enter:
        return XK_Return;
    case SpecialKey::tab:
        return XK_Tab;
    case SpecialKey::space:
        return XK_space;
    case SpecialKey::left:
        return XK_Left;
    case SpecialKey::right:
        return XK_Right;
    case SpecialKey::up:
        return XK_Up;
    case SpecialKey::down:
        return XK_Down;
    case SpecialKey::escape:
        return XK_Escape;
    case SpecialKey::backspace:
        return XK_BackSpace;
    case SpecialKey::slash:
        return XK_slash;
    }
    // `places` holds no entry for NoSymbol, so a chord with such a key finds no place and sends
    // nothing.
    return NoSymbol;
}

KeySym keysymFor(KeyModifier modifier)
{
    switch (modifier) {
    case KeyModifier::command:
    case KeyModifier::control:
        return XK_Control_L;
    case KeyModifier::option:
        return XK_Alt_L;
    case KeyModifier::shift:
        return XK_Shift_L;
    }
    return NoSymbol;
}

// Num Lock and its like can sit in the modifier map beside Shift and Ctrl, but they toggle a state
// rather than being held for a chord, so `loadMap` keeps them out of `modifierKeys`.
bool isLockKey(KeySym sym)
{
    return sym == XK_Num_Lock || sym == XK_Caps_Lock || sym == XK_Scroll_Lock
        || sym == XK_Shift_Lock;
}

// Where a keysym can be typed: the keycode to tap, and whether Shift must be down for it.
struct Place
{
    KeyCode code = 0;
    bool shift = false; // the keysym sits on the shifted level
};

} // namespace

QString X11KeyboardError::description() const
{
    return QStringLiteral("Synthetic typing is unavailable: ") + m_reason;
}

struct X11Keyboard::Connection
{
    std::unique_ptr<X11Connection> x11;
    Display *display = nullptr;
    std::shared_ptr<SyntheticKeyLog> log;
    int minCode = 8;
    int maxCode = 255;
    // Real keys and borrowed ones alike, so that typing need not tell them apart.
    QHash<KeySym, Place> places;
    // Kept in ascending order, so that codes taken from the front tend to be neighbours and
    // `mapKeys` can join them into fewer requests.
    std::vector<KeyCode> spare; // empty keycodes, not borrowed
    QHash<KeyCode, KeySym> borrowed;
    std::vector<KeyCode> modifierKeys; // keys that count as held modifiers
    QTimer resetTimer;
    bool inRun = false;
    // The map read last is out of date: the server announced a change of the keyboard mapping
    // (or of the layout, through XKB) since.
    bool stale = true;
    int xkbEvent = -1; // the first event number of XKB, when the server has it

    // Reads the events every client gets, noting changes of the mapping; nothing else here
    // reads them.
    void drainEvents()
    {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MappingNotify) {
                // Xlib keeps its own copy of the keymap; without this call, later lookups such as
                // the one in `loadMap` could answer from the old one. A change of the pointer
                // mapping concerns mouse buttons and leaves `places` valid.
                XRefreshKeyboardMapping(&event.xmapping);
                if (event.xmapping.request != MappingPointer)
                    stale = true;
            } else if (xkbEvent >= 0 && event.type == xkbEvent) {
                stale = true;
            }
        }
    }

    // The map as it is now: read again only when it changed since the last read.
    void refreshMap()
    {
        drainEvents();
        if (stale || places.isEmpty())
            loadMap();
    }

    // Our own changes of the mapping are already in `places`: the notices they cause do not
    // make the map stale.
    void settleOwnChange(bool staleBefore)
    {
        // The round trip makes the server carry out our change first, so its notices are in the
        // queue when `drainEvents` reads them. Then the flag goes back to what it was before the
        // change.
        XSync(display, False);
        drainEvents();
        stale = staleBefore;
    }

    // Rebuilds `places`, `spare` and `modifierKeys` from the server. Notices are drained and
    // `stale` cleared before the map is fetched: a change that lands in between leaves its notice
    // in the queue, and the next `refreshMap` reads the map again.
    void loadMap()
    {
        XSync(display, False);
        drainEvents();
        places.clear();
        spare.clear();
        stale = false;
        int perCode = 0;
        KeySym *syms
            = XGetKeyboardMapping(display, KeyCode(minCode), maxCode - minCode + 1, &perCode);
        // `places` stays empty after a failed read, which makes the next `refreshMap` or `type`
        // try again.
        if (!syms)
            return;
        for (int code = minCode; code <= maxCode; ++code) {
            // The reply is one flat array with `perCode` keysyms for each keycode. With `minCode`
            // 8 and `perCode` 7, keycode 38 starts at entry 30 * 7 = 210.
            const KeySym *row = syms + size_t(code - minCode) * size_t(perCode);
            const bool empty
                = std::all_of(row, row + perCode, [](KeySym sym) { return sym == NoSymbol; });
            if (empty) {
                // A borrowed keycode can read as empty after a layout change. It stays out of
                // `spare` because `resetBorrowed` will add it there, and it would then be listed
                // twice.
                if (!borrowed.contains(KeyCode(code)))
                    spare.push_back(KeyCode(code));
                continue;
            }
            // Just the plain and the Shift column count. A character found solely in a later
            // column, such as one behind AltGr, is treated as absent and gets a borrowed keycode.
            for (int level = 0; level < std::min(perCode, 2); ++level) {
                const KeySym sym = row[level];
                if (sym == NoSymbol)
                    continue;
                const auto found = places.constFind(sym);
                // The first key found wins, except that an unshifted place replaces a shifted one:
                // a keysym on Shift+20 that turns up plain on keycode 60 moves to 60, and typing
                // it needs no Shift.
                if (found == places.cend() || (found->shift && level == 0))
                    places.insert(sym, Place {KeyCode(code), level == 1});
            }
        }
        XFree(syms);

        modifierKeys.clear();
        if (XModifierKeymap *modifiers = XGetModifierMapping(display)) {
            for (int index = 0; index < 8; ++index) {
                if (index == LockMapIndex)
                    continue;
                for (int i = 0; i < modifiers->max_keypermod; ++i) {
                    // The modifier map has eight rows of `max_keypermod` keycodes, with 0 for an
                    // unused slot. With 4 per row, the second Control key (row 2, slot 1) is entry
                    // 9.
                    const KeyCode code
                        = modifiers->modifiermap[index * modifiers->max_keypermod + i];
                    if (code == 0 || isLockKey(XkbKeycodeToKeysym(display, code, 0, 0)))
                        continue;
                    // One key may set several modifiers; listing it once keeps `heldModifiers`
                    // from reporting it twice.
                    if (std::find(modifierKeys.begin(), modifierKeys.end(), code)
                        == modifierKeys.end())
                        modifierKeys.push_back(code);
                }
            }
            XFreeModifiermap(modifiers);
        }
    }

    // Maps keysyms onto keycodes, one request per run of neighbouring keycodes.
    void mapKeys(std::vector<std::pair<KeyCode, KeySym>> assignments)
    {
        // Sorting brings neighbouring keycodes together. Codes 97, 98 and 120 become two requests:
        // one for two codes from 97, one for 120 alone. The server announces each mapping change
        // to its clients, so fewer requests mean less work for them.
        std::sort(assignments.begin(), assignments.end());
        size_t start = 0;
        while (start < assignments.size()) {
            size_t end = start + 1;
            while (end < assignments.size()
                   && assignments[end].first == assignments[end - 1].first + 1)
                ++end;
            std::vector<KeySym> syms;
            for (size_t i = start; i < end; ++i) {
                syms.push_back(assignments[i].second); // the same keysym on both levels, so
                syms.push_back(assignments[i].second); // a held Shift changes nothing
            }
            XChangeKeyboardMapping(display, assignments[start].first, 2, syms.data(),
                                   int(end - start));
            start = end;
        }
    }

    // Empties the borrowed keycodes on the server and returns them to `spare`. It runs from the
    // timer and from the destructor.
    void resetBorrowed()
    {
        resetTimer.stop();
        if (borrowed.isEmpty())
            return;
        // Notices already waiting are read before `stale` is saved, so a layout change made by
        // someone else is still remembered after our own notices are discarded.
        drainEvents();
        const bool staleBefore = stale;
        std::vector<std::pair<KeyCode, KeySym>> empty;
        for (auto it = borrowed.cbegin(); it != borrowed.cend(); ++it) {
            empty.emplace_back(it.key(), NoSymbol);
            // After a reload the keysym may have its place on a real key, and that entry must
            // survive.
            const auto found = places.constFind(it.value());
            if (found != places.cend() && found->code == it.key())
                places.remove(it.value());
            spare.push_back(it.key());
        }
        std::sort(spare.begin(), spare.end());
        borrowed.clear();
        mapKeys(std::move(empty));
        settleOwnChange(staleBefore);
    }

    std::optional<Place> place(KeySym sym) const
    {
        const auto found = places.constFind(sym);
        if (found == places.cend())
            return std::nullopt;
        return *found;
    }

    // Sends one key event and notes it as ours.
    void send(KeyCode code, bool down)
    {
        // Noted before the request goes out, so the entry is there by the time the event can come
        // back through another connection.
        log->sent(code, down);
        XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    }

    // Presses the modifiers in order, taps the key, releases the modifiers in reverse.
    void tap(KeyCode code, const std::vector<KeyCode> &holding)
    {
        for (KeyCode modifier : holding)
            send(modifier, true);
        send(code, true);
        send(code, false);
        for (auto it = holding.rbegin(); it != holding.rend(); ++it)
            send(*it, false);
        // XTest requests wait in Xlib's output buffer until something flushes it.
        XFlush(display);
    }

    // Taps a key with modifiers held. It borrows no keycodes: when the current map has no place
    // for the key, nothing is sent.
    void chord(KeySym sym, const QList<KeyModifier> &modifiers)
    {
        refreshMap(); // the user may have switched layouts since the last key
        const std::optional<Place> key = place(sym);
        if (!key)
            return;
        std::vector<KeyCode> holding;
        // Skips a keycode that is already held. `command` and `control` both lead to the left Ctrl
        // key, so asking for both presses it once.
        const auto hold = [&](KeySym modifierSym) {
            const std::optional<Place> modifier = place(modifierSym);
            if (modifier
                && std::find(holding.begin(), holding.end(), modifier->code) == holding.end())
                holding.push_back(modifier->code);
        };
        for (KeyModifier modifier : modifiers)
            hold(keysymFor(modifier));
        // On layouts where the slash is Shift+7, for instance, the chord needs Shift although the
        // caller did not ask for it.
        if (key->shift)
            hold(XK_Shift_L);
        tap(key->code, holding);
    }
};

X11Keyboard::X11Keyboard(std::shared_ptr<SyntheticKeyLog> log, const QByteArray &displayName)
    : d(std::make_unique<Connection>())
{
    // With no log given, a private one stands in, so `send` can write to it without a check.
    d->log = log ? std::move(log) : std::make_shared<SyntheticKeyLog>();
    d->x11 = X11Connection::open(displayName);
    if (!d->x11)
        throw X11KeyboardError(QStringLiteral("no X display could be opened."));
    if (!d->x11->hasXTest())
        throw X11KeyboardError(QStringLiteral("the X server has no XTest extension."));
    d->display = d->x11->display();
    XDisplayKeycodes(d->display, &d->minCode, &d->maxCode);
    // Layout changes through XKB are announced as its own events: the map is read again then.
    int opcode = 0, xkbError = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
    if (XkbQueryExtension(d->display, &opcode, &d->xkbEvent, &xkbError, &xkbMajor, &xkbMinor)) {
        constexpr unsigned long changes = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
        XkbSelectEvents(d->display, XkbUseCoreKbd, changes, changes);
    } else {
        // A negative number switches off the XKB test in `drainEvents`.
        d->xkbEvent = -1;
    }
    d->resetTimer.setSingleShot(true);
    d->resetTimer.setInterval(1000);
    // The raw pointer stays valid because the timer is a member of the same `Connection`: once
    // that is destroyed, the timer can no longer fire.
    QObject::connect(&d->resetTimer, &QTimer::timeout,
                     [connection = d.get()] { connection->resetBorrowed(); });
}

X11Keyboard::~X11Keyboard()
{
    d->inRun = false;
    // The keymap belongs to the server and outlives this connection, so borrowed keycodes have to
    // be emptied while the display is still open.
    d->resetBorrowed();
}

// Must come before the `type` calls of a run, with the characters they will send. Each distinct
// keysym without a place gets one spare keycode: for "aaé€" on a map that has just the a, é and €
// take one each.
void X11Keyboard::beginRun(const QList<char32_t> &codePoints)
{
    // A reset left over from the previous run would otherwise empty keycodes in the middle of this
    // one.
    d->resetTimer.stop();
    d->inRun = true;
    XSync(d->display, False); // every notice of a change sent so far is read
    d->refreshMap();

    QList<KeySym> wanted;
    for (char32_t codePoint : codePoints) {
        const KeySym sym = keysymFor(codePoint);
        if (sym != NoSymbol && !wanted.contains(sym))
            wanted.append(sym);
    }
    QList<KeySym> missing;
    for (KeySym sym : wanted)
        if (!d->places.contains(sym))
            missing.append(sym);
    if (missing.isEmpty())
        return;

    // Keys borrowed for characters this run does not need make room when spare keys run out.
    if (qsizetype(d->spare.size()) < missing.size()) {
        for (auto it = d->borrowed.begin(); it != d->borrowed.end();) {
            if (wanted.contains(it.value())) {
                ++it;
                continue;
            }
            d->places.remove(it.value());
            d->spare.push_back(it.key());
            it = d->borrowed.erase(it);
        }
        std::sort(d->spare.begin(), d->spare.end());
    }
    std::vector<std::pair<KeyCode, KeySym>> assignments;
    for (KeySym sym : missing) {
        // Keysyms left over when the spare keycodes run out get no place, and `type` returns false
        // for them.
        if (d->spare.empty())
            break;
        const KeyCode code = d->spare.front();
        d->spare.erase(d->spare.begin());
        assignments.emplace_back(code, sym);
        d->borrowed.insert(code, sym);
        // Unshifted, since `mapKeys` puts the keysym on both levels.
        d->places.insert(sym, Place {code, false});
    }
    const bool staleBefore = d->stale;
    d->mapKeys(std::move(assignments));
    d->settleOwnChange(staleBefore);
}

// The delay starts anew at the end of each run that leaves keycodes borrowed, so runs in quick
// succession can reuse them without another keymap change.
void X11Keyboard::endRun()
{
    XFlush(d->display);
    d->inRun = false;
    if (!d->borrowed.isEmpty())
        d->resetTimer.start();
}

// Returns keycodes in the form `release` and `pressAgain` take, so a caller can lift the held
// modifiers and put them back.
QList<int> X11Keyboard::heldModifiers()
{
    d->refreshMap();
    char keys[32] = {};
    XQueryKeymap(d->display, keys);
    QList<int> held;
    // The server reports one bit per keycode: keycode 50 is byte 6, bit 2.
    for (KeyCode code : d->modifierKeys)
        if (keys[code / 8] & (1 << (code % 8)))
            held.append(code);
    return held;
}

void X11Keyboard::release(int key)
{
    // The check also guards the narrowing to an 8-bit KeyCode, where 300 would turn into 44.
    if (key < d->minCode || key > d->maxCode)
        return;
    d->send(KeyCode(key), false);
    XFlush(d->display);
}

void X11Keyboard::pressAgain(int key)
{
    if (key < d->minCode || key > d->maxCode)
        return;
    d->send(KeyCode(key), true);
    XFlush(d->display);
}

// Relies on the table `beginRun` prepared and does not look for layout changes itself. True means
// that the key events were sent, not that the target has read them.
bool X11Keyboard::type(char32_t codePoint)
{
    const KeySym sym = keysymFor(codePoint);
    if (sym == NoSymbol)
        return false;
    if (d->places.isEmpty())
        d->loadMap();
    const std::optional<Place> key = d->place(sym);
    if (!key)
        return false;
    // For "A" on a shifted level the events are Shift down, key down, key up, Shift up.
    std::vector<KeyCode> holding;
    if (key->shift)
        if (const std::optional<Place> shift = d->place(XK_Shift_L))
            holding.push_back(shift->code);
    d->tap(key->code, holding);
    return true;
}

void X11Keyboard::press(SpecialKey key, const QList<KeyModifier> &modifiers)
{
    d->chord(keysymFor(key), modifiers);
}

void X11Keyboard::pressLetter(char16_t letter, const QList<KeyModifier> &modifiers)
{
    // A capital sits on the shifted level, so looking up "V" would add Shift and turn Ctrl+V into
    // Ctrl+Shift+V.
    d->chord(keysymFor(char32_t(QChar(letter).toLower().unicode())), modifiers);
}

void X11Keyboard::pressInsert(const QList<KeyModifier> &modifiers)
{
    d->chord(XK_Insert, modifiers);
}

void X11Keyboard::setKeymapResetDelay(int milliseconds)
{
    // A negative delay counts as 0, which resets the keymap on the next pass of the event loop
    // after a run.
    d->resetTimer.setInterval(std::max(0, milliseconds));
}

int X11Keyboard::borrowedKeys() const
{
    return int(d->borrowed.size());
}
