// The permissions part: the first check known once, a grant noticed by the desktop's notice or by
// the clock, one check at a time, the hotkey source following trust and the keys in the settings;
// and the login item's status and error.

#include "Interfaces/HotkeyProvider.h"
#include "Model/LoginItemModel.h"
#include "Model/PermissionsModel.h"
#include "Model/SettingsHolder.h"
#include "Support/AsyncTesting.h"
#include "Support/FakeHotkeyProvider.h"
#include "Support/FakeLoginItem.h"
#include "Support/FakePermissions.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

class PermissionsModelTest : public ::testing::Test
{
protected:
    ~PermissionsModelTest() override
    {
        part.reset();
        VirtualClock::settle();
    }

    PermissionsModel &make(bool withAdapter = true)
    {
        part = std::make_unique<PermissionsModel>(withAdapter ? permissions : nullptr, hotkeys,
                                                  settings, clock);
        return *part;
    }

    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>();
    std::shared_ptr<FakeHotkeyProvider> hotkeys = std::make_shared<FakeHotkeyProvider>();
    SettingsHolder settings {TesselSettings {}};
    std::unique_ptr<PermissionsModel> part;
};

} // namespace

TEST_F(PermissionsModelTest, TheFirstAnswerMakesThePermissionsKnownOnce)
{
    permissions->holdChecks = true;
    PermissionsModel &p = make();
    QSignalSpy known(&p, &PermissionsModel::knownChanged);
    p.launch();
    p.watch();
    p.settleUnchecked(); // an adapter is there: its answer decides
    // Nothing counts as known, and nothing as granted, before the answer.
    EXPECT_FALSE(p.known());
    EXPECT_FALSE(p.accessibilityGranted());
    EXPECT_EQ(known.count(), 0);

    permissions->finishHeldCheck();
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return p.known(); }));
    EXPECT_TRUE(p.microphoneGranted());
    EXPECT_TRUE(p.accessibilityGranted());
    EXPECT_EQ(known.count(), 1);

    clock->advance(PermissionsModel::permissionCheckSeconds);
    permissions->finishHeldCheck();
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return permissions->checks == 2; }));
    VirtualClock::settle();
    EXPECT_EQ(known.count(), 1);
}

TEST_F(PermissionsModelTest, WithoutAnAdapterTheFactsAreKnownAsTheyStand)
{
    PermissionsModel &p = make(false);
    p.launch();
    p.watch();
    EXPECT_FALSE(p.known());
    p.settleUnchecked();
    EXPECT_TRUE(p.known());
    EXPECT_FALSE(p.microphoneGranted());
    EXPECT_FALSE(p.accessibilityGranted());
    EXPECT_TRUE(p.hotkeysActive()); // the source starts all the same
}

// A grant made in the desktop's settings reaches the part by the desktop's notice where it
// sends one, else by the next check of the clock.
TEST_F(PermissionsModelTest, AGrantIsNoticedByTheDesktopsNoticeOrByTheClock)
{
    struct Case
    {
        const char *name;
        bool notices;
        double interval;
    };
    for (const Case c : {Case {"notice", true, PermissionsModel::noticedPermissionCheckSeconds},
                         Case {"clock", false, PermissionsModel::permissionCheckSeconds}}) {
        SCOPED_TRACE(c.name);
        permissions = std::make_shared<FakePermissions>();
        permissions->notices = c.notices;
        permissions->microphone = false;
        permissions->accessibility = false;
        PermissionsModel &p = make();
        p.launch();
        p.watch();
        VirtualClock::settle();
        EXPECT_EQ(p.hearsNotices(), c.notices);
        ASSERT_TRUE(p.known());
        ASSERT_FALSE(p.microphoneGranted());
        QSignalSpy microphone(&p, &PermissionsModel::microphoneGrantedChanged);
        QSignalSpy accessibility(&p, &PermissionsModel::accessibilityGrantedChanged);
        const int checked = permissions->checks;

        permissions->microphone = true;
        permissions->accessibility = true;
        clock->advance(c.interval - 1);
        EXPECT_EQ(permissions->checks, checked); // no check by the clock yet
        if (c.notices) {
            permissions->changed(); // as the bus announces it, from any thread
            ASSERT_TRUE(AsyncTesting::runUntil([&] { return p.microphoneGranted(); }));
        } else {
            clock->advance(1);
        }
        EXPECT_TRUE(p.microphoneGranted());
        EXPECT_TRUE(p.accessibilityGranted());
        EXPECT_EQ(permissions->checks, checked + 1);
        EXPECT_EQ(microphone.count(), 1);
        EXPECT_EQ(accessibility.count(), 1);
    }
}

TEST_F(PermissionsModelTest, ACheckStillRunningStartsNoSecondOne)
{
    permissions->holdChecks = true;
    permissions->accessibility = false;
    PermissionsModel &p = make();
    p.launch();
    p.watch();
    EXPECT_EQ(permissions->checks, 1);

    // The clock, a notice and a window all ask while the first check waits on a slow service.
    clock->advance(PermissionsModel::permissionCheckSeconds);
    clock->advance(PermissionsModel::permissionCheckSeconds);
    p.refresh();
    EXPECT_EQ(permissions->checks, 1);

    // Its answer is what applies: the facts as they were when it finished.
    permissions->accessibility = true;
    permissions->finishHeldCheck();
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return p.accessibilityGranted(); }));
    EXPECT_EQ(permissions->checks, 1);

    // Then the clock checks again.
    clock->advance(PermissionsModel::permissionCheckSeconds);
    EXPECT_EQ(permissions->checks, 2);
}

TEST_F(PermissionsModelTest, TheHotkeySourceFollowsTrustAndTheKeysInTheSettings)
{
    PermissionsModel &p = make();
    p.launch();
    p.watch();
    VirtualClock::settle();
    ASSERT_TRUE(p.hotkeysActive());
    const qsizetype launched = hotkeys->starts.size();

    // Other settings leave the running source alone; other keys start it again.
    TesselSettings changed = settings.settings();
    changed.showTesselBar = !changed.showTesselBar;
    settings.set(changed);
    EXPECT_EQ(hotkeys->starts.size(), launched);
    changed.talkKey = changed.talkKey == HotkeyKey::rightOption ? HotkeyKey::rightCommand
                                                                : HotkeyKey::rightOption;
    settings.set(changed);
    EXPECT_EQ(hotkeys->starts.size(), launched + 1);
    EXPECT_EQ(hotkeys->keys, changed.hotkeys());

    // Trust lost stops it; a refused start is tried again on each check while trust holds.
    permissions->accessibility = false;
    clock->advance(PermissionsModel::permissionCheckSeconds);
    EXPECT_FALSE(p.hotkeysActive());
    EXPECT_EQ(hotkeys->stops, 1);
    hotkeys->startSucceeds = false;
    permissions->accessibility = true;
    clock->advance(PermissionsModel::permissionCheckSeconds);
    EXPECT_TRUE(p.accessibilityGranted());
    EXPECT_FALSE(p.hotkeysActive());
    hotkeys->startSucceeds = true;
    clock->advance(PermissionsModel::permissionCheckSeconds);
    EXPECT_TRUE(p.hotkeysActive());
}

TEST_F(PermissionsModelTest, RequestsGoToTheDesktopAndAreCheckedOnceAnswered)
{
    permissions->microphone = false;
    permissions->accessibility = false;
    PermissionsModel &p = make();
    p.launch();
    VirtualClock::settle();

    // Where the desktop cannot switch Accessibility on here, its settings open.
    p.openAccessibilitySettings();
    EXPECT_FALSE(p.accessibilityGranted());
    EXPECT_EQ(permissions->settingsOpened, 1);
    permissions->requestGrants = true;
    p.openAccessibilitySettings();
    EXPECT_TRUE(p.accessibilityGranted());
    EXPECT_EQ(permissions->settingsOpened, 1);

    p.requestMicrophone();
    ASSERT_TRUE(permissions->answer);
    permissions->microphone = true;
    permissions->answer();
    EXPECT_FALSE(p.microphoneGranted()); // read on the main thread, later
    ASSERT_TRUE(AsyncTesting::runUntil([&] { return p.microphoneGranted(); }));
}

TEST(LoginItemModel, AFailedChangeShowsWhyAndTheNextChangeClearsIt)
{
    const auto item = std::make_shared<FakeLoginItem>();
    item->enabled = true;
    LoginItemModel login(item);
    EXPECT_TRUE(login.opensAtLogin()); // read at once
    QSignalSpy status(&login, &LoginItemModel::opensAtLoginChanged);
    QSignalSpy error(&login, &LoginItemModel::errorChanged);

    item->refusal = QStringLiteral("The file could not be removed.");
    login.setOpensAtLogin(false);
    EXPECT_TRUE(login.opensAtLogin()); // the system's status, unchanged
    EXPECT_EQ(login.error(),
              QStringLiteral("Couldn’t change this: The file could not be removed. "
                             "You can also set it in your desktop’s settings under "
                             "Startup Applications."));
    EXPECT_EQ(status.count(), 0);
    EXPECT_EQ(error.count(), 1);

    item->refusal.reset();
    login.setOpensAtLogin(false);
    EXPECT_FALSE(login.opensAtLogin());
    EXPECT_EQ(login.error(), std::nullopt);
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(error.count(), 2);

    // Without an item nothing opens at login and nothing changes.
    LoginItemModel none(nullptr);
    none.setOpensAtLogin(true);
    EXPECT_FALSE(none.opensAtLogin());
    EXPECT_EQ(none.error(), std::nullopt);
}
