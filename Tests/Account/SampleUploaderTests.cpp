/*
 * Checks how recorded samples are queued, grouped into requests and tied to the account they were
 * recorded under. A sample passes from record() into the uploader's queue; ten waiting start an
 * upload at once, fewer go sixty seconds after the first. The upload calls the account's deliver
 * function, which the fixture routes through the real client to the fake service. Time is virtual,
 * so tests move it with advance() and then call drain() before looking at the results.
 */
#include "Account/SampleUploader.h"
#include "LLM/ParloServerTesting.h"
#include "Support/FakeSampleAccount.h"

using namespace AsyncTesting;

namespace {

const QString ana = QStringLiteral("ana@example.com");
const QString ben = QStringLiteral("ben@example.com");
const QString samplesPath = QStringLiteral("/v1/samples");

// Only the number varies, and it appears in the text as "sample 7" and "Sample 7."; numbers()
// reads it back from the transcript.
DictationSample sample(int number)
{
    return DictationSample(DictationSample::Kind::dictation,
                           QStringLiteral("sample %1").arg(number),
                           QStringLiteral("Sample %1.").arg(number), std::nullopt,
                           QStringLiteral("org.mozilla.firefox"), QStringLiteral("dictate"),
                           QStringLiteral("en"), QStringLiteral("ok"), std::nullopt, false,
                           QDateTime(QDate(2026, 3, 7), QTime(14, 5, 9), Qt::UTC));
}

// Includes both ends, so range(1, 3) is 1, 2, 3.
std::vector<int> range(int first, int last)
{
    std::vector<int> numbers;
    for (int number = first; number <= last; ++number)
        numbers.push_back(number);
    return numbers;
}

// The numbers of the samples in a list of sample JSON objects.
std::vector<int> numbers(const std::vector<Json> &samples)
{
    std::vector<int> result;
    for (const Json &json : samples)
        result.push_back(json.at("transcript").get<QString>().section(' ', 1).toInt());
    return result;
}

// The end-to-end fixture: the uploader posts through the real client to the fake service, its
// timer runs on the virtual clock, and consent and the session are the test's to change.
class SampleUploaderTest : public ParloServerTest
{
protected:
    SampleUploaderTest()
    {
        // The lambda is no coroutine itself; it hands back the task of post(), which owns its
        // token and batch by value for the whole flight. The uploader already exists by now, as
        // the members are built before this body runs.
        account->deliver = [this](QString token, std::vector<DictationSample> batch) {
            return post(std::move(token), std::move(batch));
        };
        signIn(ana);
    }

    std::shared_ptr<SampleUploader> make() { return SampleUploader::create(account, clock); }

    // What the application model does with a batch; a flight may take virtual time.
    QCoro::Task<> post(QString token, std::vector<DictationSample> batch)
    {
        // Read once, when a delivery starts. Tests rely on this: setting it to 0 during a flight
        // leaves that flight its full time and lets only the following ones go straight through.
        if (flightSeconds > 0)
            co_await Async::sleep(flightSeconds, {}, clock);
        co_await server().sendSamples(std::move(token), std::move(batch));
    }

    void signIn(const QString &email)
    {
        session = SampleAccount::Session {fake.signIn(email), email};
    }

    // Records without turning the event loop, so a whole range is waiting before an upload it
    // triggers can begin.
    void record(const std::vector<int> &numbers)
    {
        for (int number : numbers)
            uploader->record(sample(number));
    }

    // Lets started uploads run until none is sending.
    void drain()
    {
        // Gives timers just fired and uploads just started their turn before sending() is looked
        // at. A failed ASSERT here ends only this helper, not the test that called it.
        VirtualClock::settle();
        ASSERT_TRUE(runUntil([this] { return !uploader->sending(); }));
    }

    std::vector<int> storedFor(const QString &email)
    {
        // Null for an address the service does not know, which counts as nothing stored. The name
        // hides the fixture's own account in this method.
        const FakeParloServer::Account *account = fake.account(email);
        return account ? numbers(account->samples) : std::vector<int> {};
    }

    // The number of samples in each request, in order.
    std::vector<int> requestSizes() const
    {
        std::vector<int> sizes;
        for (const auto &request : fake.received(samplesPath))
            sizes.push_back(int(request.json().at("samples").size()));
        return sizes;
    }

    std::shared_ptr<FakeSampleAccount> account = std::make_shared<FakeSampleAccount>();
    // This and session refer into the object that account owns, so they must be declared after it
    // and must not be used once a test has released it.
    bool &sharing = account->sharing;
    std::optional<SampleAccount::Session> &session = account->session;
    double flightSeconds = 0;
    // Has to come last, since make() hands over the account and the clock.
    std::shared_ptr<SampleUploader> uploader = make();
};

TEST_F(SampleUploaderTest, TheRequestPostsTheSamplesInOrderWithTheToken)
{
    const std::vector<DictationSample> batch {sample(1), sample(2), sample(3)};
    auto outcome = finish(server().sendSamples(session->token, batch));
    ASSERT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();

    // No uploader is involved here: the client is called directly, which fixes the form of the
    // request on its own.
    const auto &got = fake.received().back();
    EXPECT_EQ(got.method, QStringLiteral("POST"));
    EXPECT_EQ(got.path, samplesPath);
    EXPECT_EQ(got.header("Authorization"), "Bearer " + session->token.toUtf8());
    EXPECT_EQ(got.header("Content-Type"), "application/json");
    // Compares the whole body, so the samples' order and the absence of other keys are checked
    // too.
    EXPECT_EQ(got.json(), (Json {{"samples", Json(batch)}}));
    EXPECT_EQ(storedFor(ana), range(1, 3));
}

TEST_F(SampleUploaderTest, AnyJsonSuccessCompletesAndOtherAnswersFail)
{
    struct Row
    {
        const char *name;
        std::function<void()> script;
        std::optional<ServerError> refusal; // with neither: success
        bool decoding = false;
    };
    // The first row shows that neither status 200 nor a certain shape is asked for, only a success
    // with JSON in it. The second has the success status without the JSON.
    const std::vector<Row> rows {
        {"json array", [&] { fake.enqueue(samplesPath, FakeHttpServer::respond(201, "[1]")); },
         std::nullopt, false},
        {"not json",
         [&] { fake.fault(samplesPath, FakeParloServer::Fault::nonJson200); },
         {},
         true},
        {"html 500", [&] { fake.fault(samplesPath, FakeParloServer::Fault::html500); },
         fallback(500), false},
        {"refusal",
         [&] {
             fake.enqueue(samplesPath,
                          FakeParloServer::refusal(413, QStringLiteral("too_large"),
                                                   QStringLiteral("Too many.")));
         },
         ServerError::refused(QStringLiteral("too_large"), QStringLiteral("Too many.")), false},
    };
    for (const Row &row : rows) {
        row.script();
        auto outcome = finish(server().sendSamples(session->token, {sample(1)}));
        if (row.decoding)
            EXPECT_TRUE(outcome->failedWith<DecodingError>()) << row.name;
        else if (row.refusal)
            EXPECT_EQ(failure<ServerError>(outcome), row.refusal) << row.name;
        else
            EXPECT_TRUE(outcome->succeeded()) << row.name << outcome->failureText().toStdString();
    }
}

TEST_F(SampleUploaderTest, TheTenthSampleSendsAtOnceAndCancelsTheDelayedUpload)
{
    record({1});
    EXPECT_TRUE(uploader->delayedUploadPending());
    // Sample 1 sets the one timer; samples 2 to 9 add none and do not move it.
    EXPECT_EQ(clock->pendingTimers(), 1);
    record(range(2, 9));
    EXPECT_EQ(clock->pendingTimers(), 1); // the pending upload covers them
    drain();
    EXPECT_TRUE(requestSizes().empty());

    record({10});
    drain();
    EXPECT_FALSE(uploader->delayedUploadPending());
    EXPECT_EQ(requestSizes(), std::vector<int> {10});
    EXPECT_EQ(storedFor(ana), range(1, 10));
    EXPECT_EQ(uploader->waitingCount(), 0);

    // Goes well past the sixty seconds at which the first timer would have fired; a second request
    // here would mean it was still alive.
    clock->advance(120);
    drain();
    EXPECT_EQ(requestSizes(), std::vector<int> {10});
}

TEST_F(SampleUploaderTest, ASampleTheServiceWouldRefuseForItsSizeIsNotQueued)
{
    record({1});
    DictationSample large = sample(2);
    // The output alone has as many characters as the limit has bytes, so with its other fields the
    // sample is bound to exceed it. Its neighbours must still be queued.
    large.output = QString(SampleUploader::sampleBytes, QLatin1Char('o'));
    uploader->record(large);
    record({3});
    EXPECT_EQ(uploader->waitingCount(), 2);
    clock->advance(60);
    drain();
    EXPECT_EQ(storedFor(ana), (std::vector<int> {1, 3}));
}

TEST_F(SampleUploaderTest, FewerThanTenGoOutTogetherSixtySecondsAfterTheFirst)
{
    record({1});
    clock->advance(30);
    record(range(2, 9));
    // Now 59.9 seconds after sample 1, though only 29.9 after the last: the delay counts from the
    // first one, and later samples do not prolong it.
    clock->advance(29.9);
    drain();
    EXPECT_TRUE(requestSizes().empty());

    clock->advance(0.1);
    drain();
    EXPECT_EQ(requestSizes(), std::vector<int> {9});
    EXPECT_EQ(storedFor(ana), range(1, 9));
}

TEST_F(SampleUploaderTest, ManyWaitingGoOutInRequestsOfTwenty)
{
    record(range(1, 45));
    drain();
    // The first twenty go because ten or more wait. The last five are below ten, but follow in the
    // same run without a new delay.
    EXPECT_EQ(requestSizes(), (std::vector<int> {20, 20, 5}));
    EXPECT_EQ(storedFor(ana), range(1, 45));
}

// Samples recorded during a request push out the oldest, some of them in flight; the request's
// success must remove exactly what it carried, so nothing unsent is lost and nothing resent.
TEST_F(SampleUploaderTest, TheQueueCapDuringAFlightLosesAndRepeatsNothing)
{
    struct Row
    {
        int recordedDuringFlight;
        int firstKept; // the oldest sample the cap keeps
    };
    // The cap is 200. With 195 more the last is 205 and samples 6 to 205 stay, so 6 to 10 are both
    // queued and in flight. With 230 more, 41 to 240 stay and 11 to 40 are pushed out unsent.
    for (const Row &row : {Row {195, 6}, Row {230, 41}}) {
        SCOPED_TRACE(row.recordedDuringFlight);
        fake.account(ana)->samples.clear();
        // Both rows share one fixture and the service keeps its list of requests, so only the
        // growth from here on is counted.
        const size_t before = fake.received(samplesPath).size();
        flightSeconds = 30;
        record(range(1, 10));
        VirtualClock::settle();
        ASSERT_TRUE(uploader->sending());

        const int last = 10 + row.recordedDuringFlight;
        record(range(11, last));
        EXPECT_EQ(uploader->waitingCount(), SampleUploader::queueLimit);
        flightSeconds = 0;
        clock->advance(30);
        drain();

        std::vector<int> expected = range(1, 10);
        // Samples 1 to 10 are already on their way and arrive whatever the cap does, so what is
        // still owed starts at 11 or at the oldest kept, whichever is later.
        for (int number : range(std::max(11, row.firstKept), last))
            expected.push_back(number);
        EXPECT_EQ(storedFor(ana), expected);
        EXPECT_EQ(uploader->waitingCount(), 0);
        // One request for the flight plus the rest divided by twenty, rounded up. For the first
        // row 205 - 11 + 1 is 195, and (195 + 19) / 20 gives 10, so 11 requests in all; the second
        // row has 200 left and also comes to 11.
        EXPECT_EQ(fake.received(samplesPath).size() - before,
                  size_t(1 + (last - std::max(11, row.firstKept) + 1 + 19) / 20));
    }
}

TEST_F(SampleUploaderTest, AFailedBatchStaysForTheNextAttemptWithoutRetryingByItself)
{
    fake.enqueue(
        samplesPath,
        FakeParloServer::refusal(503, QStringLiteral("busy"), QStringLiteral("Try later.")));
    record(range(1, 10));
    drain();
    EXPECT_EQ(requestSizes(), std::vector<int> {10});
    EXPECT_EQ(uploader->waitingCount(), 10);

    clock->advance(3600);
    drain();
    EXPECT_EQ(requestSizes(), std::vector<int> {10}); // nothing tries again on its own

    // One new sample makes eleven waiting, which is enough to send at once; the ten that failed go
    // first, in the same request.
    record({11});
    drain();
    EXPECT_EQ(requestSizes(), (std::vector<int> {10, 11}));
    EXPECT_EQ(storedFor(ana), range(1, 11));
    EXPECT_EQ(uploader->waitingCount(), 0);
}

TEST_F(SampleUploaderTest, AFailureBelowTenWaitsForTheNextSampleAndItsDelay)
{
    fake.fault(samplesPath, FakeParloServer::Fault::html500);
    record(range(1, 3));
    clock->advance(60);
    drain();
    EXPECT_EQ(uploader->waitingCount(), 3);
    // After a failure no timer is left running. The next sample has to set one, and then takes the
    // three older ones along.
    EXPECT_FALSE(uploader->delayedUploadPending());

    record({4});
    EXPECT_TRUE(uploader->delayedUploadPending());
    clock->advance(60);
    drain();
    EXPECT_EQ(storedFor(ana), range(1, 4));
}

// Consent withdrawn in any way stops the samples already waiting, not just new ones: both
// those waiting for the delay and those whose immediate upload has not begun.
TEST_F(SampleUploaderTest, WithdrawnConsentOrAnEndedSessionStopsWaitingSamples)
{
    const std::vector<std::pair<const char *, std::function<void()>>> ways {
        {"sharing off", [this] { sharing = false; }},
        {"signed out", [this] { session.reset(); }},
        {"discarded", [this] { uploader->discardWaiting(); }},
    };
    for (const auto &[name, withdraw] : ways) {
        // Five wait for the timer; ten have already called for an upload that has not had its turn
        // yet. Both must stop.
        for (int waiting : {5, 10}) {
            SCOPED_TRACE(testing::Message() << name << ", " << waiting << " waiting");
            // The round before withdrew one of these, so each round starts with consent, a session
            // and an empty uploader.
            sharing = true;
            signIn(ana);
            uploader = make();

            record(range(1, waiting));
            withdraw();
            clock->advance(60);
            drain();
            EXPECT_TRUE(fake.received(samplesPath).empty());
            EXPECT_EQ(uploader->waitingCount(), 0);
        }
    }
}

TEST_F(SampleUploaderTest, WithoutConsentNewSamplesAreDropped)
{
    // Each half lacks one condition only: first sharing is off with a session present, then
    // sharing is on without a session. Either is enough to drop the sample.
    sharing = false;
    record({1});
    session.reset();
    sharing = true;
    record({2});
    EXPECT_EQ(uploader->waitingCount(), 0);
    EXPECT_FALSE(uploader->delayedUploadPending());
}

TEST_F(SampleUploaderTest, ConsentWithdrawnDuringAFlightStopsTheRest)
{
    flightSeconds = 30;
    record(range(1, 10));
    VirtualClock::settle();
    ASSERT_TRUE(uploader->sending());
    // Fifteen are more than the ten that start an upload, so without the check after the flight
    // they would follow at once.
    record(range(11, 25));

    sharing = false;
    flightSeconds = 0;
    clock->advance(30);
    drain();
    // The request already under way completes; nothing follows it.
    EXPECT_EQ(storedFor(ana), range(1, 10));
    EXPECT_EQ(uploader->waitingCount(), 0);
}

TEST_F(SampleUploaderTest, SamplesGoOnlyToTheAccountTheyWereRecordedUnder)
{
    record(range(1, 3));
    signIn(ben);
    clock->advance(60); // the delayed upload finds another account signed in
    drain();
    EXPECT_TRUE(fake.received(samplesPath).empty());
    EXPECT_EQ(uploader->waitingCount(), 0);

    signIn(ana);
    record(range(4, 6));
    // Samples 4 to 6 are still waiting when the account changes. They must be dropped, not sent
    // with the token of the account now signed in, while 7 and 8 go out normally.
    signIn(ben);
    record(range(7, 8));
    clock->advance(60);
    drain();
    EXPECT_EQ(storedFor(ana), std::vector<int> {});
    EXPECT_EQ(storedFor(ben), range(7, 8));
    for (const auto &request : fake.received(samplesPath))
        EXPECT_EQ(request.header("Authorization"), "Bearer " + session->token.toUtf8());
}

TEST_F(SampleUploaderTest, AnAccountSwitchDuringAFlightKeepsEachBatchWithItsAccount)
{
    // Copied now, because the session will belong to the other account by the time the requests
    // are compared.
    const QString anaToken = session->token;
    flightSeconds = 30;
    record(range(1, 10));
    VirtualClock::settle();
    ASSERT_TRUE(uploader->sending());

    signIn(ben);
    // Twelve samples for the second account, recorded while the first account's ten are in flight.
    // They fit into one request, which makes two in all.
    record(range(11, 22));
    flightSeconds = 0;
    clock->advance(30);
    drain();

    EXPECT_EQ(storedFor(ana), range(1, 10));
    EXPECT_EQ(storedFor(ben), range(11, 22));
    const auto requests = fake.received(samplesPath);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + anaToken.toUtf8());
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer " + session->token.toUtf8());
}

// The uploader holds its account weakly: once the account is gone what waits is forgotten,
// and a batch taken before counts as sent.
TEST_F(SampleUploaderTest, AnAccountThatIsGoneSharesNothing)
{
    record(range(1, 3));
    std::weak_ptr<SampleAccount> gone = account;
    account.reset();
    // Makes sure the fixture held the last strong reference; if something else kept the account
    // alive, the rest would prove nothing.
    ASSERT_TRUE(gone.expired());
    clock->advance(60);
    drain();
    EXPECT_TRUE(fake.received(samplesPath).empty());
    EXPECT_EQ(uploader->waitingCount(), 0);
}

TEST_F(SampleUploaderTest, AnUploaderThatIsGoneSendsNothing)
{
    record(range(1, 3));
    uploader.reset();
    clock->advance(60);
    // drain() would ask the uploader, which no longer exists, so only the clock is settled. The
    // delay set by the three samples must have no effect once its uploader is gone.
    VirtualClock::settle();
    EXPECT_TRUE(fake.received(samplesPath).empty());
}

} // namespace
