// The messages between the application and parlo-formulas: what one side writes the other reads
// back, and what is malformed or larger than allowed is refused with a clear error.
#include "Platform/FormulaPictureWire.h"

#include <gtest/gtest.h>

namespace Wire = FormulaPictureWire;

namespace {

// The version every reader in these tests expects. The default greeting of refusal() spells the
// same text out again, and one expected message below names it, so the three must change together.
const QString version = QStringLiteral("1.2.3");

// `bytes` after the child's version line, unless `greeting` replaces that line.
QString refusal(const QByteArray &bytes,
                const QByteArray &greeting = Wire::versionLine(QStringLiteral("1.2.3")))
{
    Wire::AnswerReader reader(version);
    try {
        reader.add(greeting + bytes);
        // Reads until nothing whole is left, because a fault in a later message shows only once
        // the ones before it have been taken. The answers themselves are dropped.
        while (reader.next()) { }
    } catch (const Wire::WireError &error) {
        return error.description();
    }
    // Empty means that nothing was refused. Bytes that merely stop short of a whole answer end up
    // here too, so callers have to look for the text of an error.
    return {};
}

} // namespace

TEST(FormulaPictureWire, ARequestReadsBackAsItWasWritten)
{
    Wire::Request request;
    request.id = 7;
    // Quotes, backslashes, a letter outside ASCII and a line break: messages are split at line
    // ends, so a break written as it is would cut this request in two.
    request.latex = QStringLiteral("\\frac{a}{b} \"quoted\" \\\\ é\n$x$");
    request.displayMode = true;
    request.fontSize = 16.5;
    request.scale = 2;
    request.look.colour = QStringLiteral("#123456");
    request.look.padding = QStringLiteral("1px 1px");
    request.look.prose = true;
    request.look.width = 428;

    // Both messages lie in one buffer. Each takeLine() removes the line it returns, so the second
    // call finds the cancellation and the buffer is empty afterwards.
    QByteArray buffer = Wire::requestLine(request) + Wire::cancelLine(7);
    const std::optional<QByteArray> first = Wire::takeLine(buffer);
    ASSERT_TRUE(first);
    const Wire::Incoming incoming = Wire::readIncoming(*first);
    ASSERT_TRUE(incoming.request);
    EXPECT_EQ(incoming.request->id, 7u);
    EXPECT_EQ(incoming.request->latex, request.latex);
    EXPECT_TRUE(incoming.request->displayMode);
    EXPECT_EQ(incoming.request->fontSize, 16.5);
    EXPECT_EQ(incoming.request->scale, 2);
    EXPECT_EQ(incoming.request->look, request.look);

    const std::optional<QByteArray> second = Wire::takeLine(buffer);
    ASSERT_TRUE(second);
    EXPECT_EQ(Wire::readIncoming(*second).cancel, 7u);
    EXPECT_TRUE(buffer.isEmpty());
}

// Answers arrive in pieces of any size, a failure between two pictures.
TEST(FormulaPictureWire, AnswersArriveWholeWhateverTheirPieces)
{
    MathImageRenderer::Image image;
    // The first byte is not ASCII, so the picture survives only if its bytes are never treated as
    // text.
    image.png = QByteArray("\x89PNG-first", 10);
    image.pointSizedPng = QByteArrayLiteral("small");
    image.size = QSizeF(40, 18);
    // The failure directly follows the first picture data: a reader that took one byte more or
    // less than the 10 and 5 announced would not find the start of its line.
    const QByteArray stream = Wire::versionLine(version) + Wire::answer(1, image)
        + Wire::failure(2, Wire::Failure::renderFailed, QStringLiteral("empty layout"))
        + Wire::answer(3, image);

    // One byte at a time splits the stream at every possible place, seven lets a piece straddle
    // the end of a part, and the full size delivers all three answers in a single add().
    for (const qsizetype piece : {qsizetype(1), qsizetype(7), stream.size()}) {
        Wire::AnswerReader reader(version);
        std::vector<Wire::Answer> answers;
        for (qsizetype at = 0; at < stream.size(); at += piece) {
            reader.add(stream.mid(at, piece));
            // One piece can complete several answers, so next() is asked until it has none. With
            // the full-size piece this loop runs three times after the only add().
            while (std::optional<Wire::Answer> answer = reader.next())
                answers.push_back(std::move(*answer));
        }
        ASSERT_EQ(answers.size(), 3u) << "pieces of " << piece;
        EXPECT_EQ(answers[0].id, 1u);
        EXPECT_EQ(answers[0].png, image.png);
        EXPECT_EQ(answers[0].pointSizedPng, image.pointSizedPng);
        EXPECT_EQ(answers[0].size, image.size);
        EXPECT_EQ(answers[1].failure, Wire::Failure::renderFailed);
        EXPECT_EQ(answers[1].reason, QStringLiteral("empty layout"));
        EXPECT_EQ(answers[2].id, 3u);
        EXPECT_EQ(answers[2].png, image.png);
    }
}

TEST(FormulaPictureWire, MalformedOrOversizedAnswersAreRefused)
{
    // Sizes are refused from the header line alone, as no picture bytes follow it. The size given
    // for the small copy, 67108865, must stay above the reader's limit, so a higher limit needs a
    // higher number here.
    const struct
    {
        const char *name;
        QByteArray bytes;
        // A fragment of the expected message, not the whole of it.
        const char *reason;
    } cases[] = {
        {"not JSON", "this is not json\n", "not a JSON object"},
        {"not an object", "[1, 2]\n", "not a JSON object"},
        {"no id", "{\"width\":1,\"height\":1,\"png\":1,\"pointSizedPng\":0}\n", "\"id\""},
        {"a negative size", "{\"id\":1,\"width\":-4,\"height\":1,\"png\":1,\"pointSizedPng\":0}\n",
         "\"width\" is out of range"},
        {"a picture too large",
         "{\"id\":1,\"width\":4,\"height\":4,\"png\":999999999999,\"pointSizedPng\":0}\n",
         "larger than"},
        {"a small copy too large",
         "{\"id\":1,\"width\":4,\"height\":4,\"png\":1,\"pointSizedPng\":67108865}\n",
         "larger than"},
        {"no picture", "{\"id\":1,\"width\":4,\"height\":4,\"png\":0,\"pointSizedPng\":0}\n",
         "no picture"},
        {"an unknown failure", "{\"id\":1,\"failure\":\"tired\",\"reason\":\"\"}\n",
         "no known kind"},
        {"a line without end", QByteArray(Wire::maxLineBytes + 1, 'x'), "longer than"},
    };
    // A case that is wrongly accepted fails as well, since an empty refusal contains none of the
    // reasons.
    for (const auto &entry : cases)
        EXPECT_TRUE(refusal(entry.bytes).contains(QLatin1String(entry.reason)))
            << entry.name << ": " << qPrintable(refusal(entry.bytes));
}

// A child that does not name this version first is not spoken to, whatever it answers.
TEST(FormulaPictureWire, AChildOfAnotherVersionOrNoneIsRefused)
{
    // A well-formed answer, so that only the greeting decides; the last check reads it after the
    // right greeting without an error.
    const QByteArray answer
        = Wire::failure(1, Wire::Failure::renderFailed, QStringLiteral("empty layout"));
    const struct
    {
        const char *name;
        QByteArray greeting;
        const char *reason;
    } cases[] = {
        {"another version", Wire::versionLine(QStringLiteral("1.2.2")),
         "it is of version 1.2.2, not 1.2.3"},
        {"an answer first", {}, "names no version"},
        {"no version in the line", "{\"parlo\":\"1.2.3\"}\n", "names no version"},
        {"a version that is no text", "{\"parloFormulas\":123}\n", "not a text"},
    };
    for (const auto &entry : cases)
        EXPECT_TRUE(refusal(answer, entry.greeting).contains(QLatin1String(entry.reason)))
            << entry.name << ": " << qPrintable(refusal(answer, entry.greeting));
    EXPECT_TRUE(refusal(answer).isEmpty());
}

// The memory an answer's pictures took is given back once they are taken, also when the
// application then refuses them (a picture that is no PNG).
TEST(FormulaPictureWire, ALargeAnswerTakenGivesItsMemoryBack)
{
    // Both pictures are exactly as large as allowed, which also shows that the limit itself is
    // still accepted.
    MathImageRenderer::Image image;
    image.png = QByteArray(Wire::maxPngBytes, 'p');
    image.pointSizedPng = QByteArray(Wire::maxPngBytes, 's');
    image.size = QSizeF(40, 18);
    const QByteArray next = Wire::failure(2, Wire::Failure::cancelled, {});
    Wire::AnswerReader reader(version);
    reader.add(Wire::versionLine(version));
    // Five bytes of the next message arrive with the large answer, so the reader must let go of
    // the pictures and yet keep this unfinished tail.
    const QByteArray whole = Wire::answer(1, image) + next.left(5);
    for (qsizetype at = 0; at < whole.size(); at += 1 << 20)
        reader.add(whole.mid(at, 1 << 20));
    {
        const std::optional<Wire::Answer> taken = reader.next();
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->png.size(), Wire::maxPngBytes);
    }
    // The tail may remain, but not the buffer that held two pictures of the largest size.
    EXPECT_LT(reader.heldBytes(), 1 << 20);
    // Completes the message from its sixth byte; it reads correctly only if the five bytes before
    // it were kept.
    reader.add(next.mid(5));
    const std::optional<Wire::Answer> second = reader.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id, 2u);
}

TEST(FormulaPictureWire, RequestsOutOfBoundsAreRefused)
{
    Wire::Request request;
    request.id = 1;
    request.latex = QStringLiteral("x");
    // Without its last byte, the line end, as readIncoming() is given a single line here.
    const QByteArray good = Wire::requestLine(request).chopped(1);
    // The unchanged line is accepted, so the altered copies below fail because of the one value
    // replaced in them.
    EXPECT_NO_THROW(Wire::readIncoming(good));
    for (const QByteArray &line :
         {QByteArray("{\"id\":1}"), QByteArray("{\"cancel\":-1}"), QByteArray("nonsense"),
          QByteArray(good).replace("\"scale\":2.0", "\"scale\":1000.0"),
          QByteArray(good).replace("\"fontSize\":15.0", "\"fontSize\":0.0")}) {
        EXPECT_THROW(Wire::readIncoming(line), Wire::WireError) << line.constData();
    }
    // The replacement above works on the exact text of the default scale. Were it written
    // differently, nothing would be replaced and the line would stay valid; this check shows that
    // cause.
    EXPECT_NE(good.indexOf("\"scale\":2.0"), -1) << good.constData();
}
