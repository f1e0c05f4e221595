/*
 * Checks how the API key is found: parsing `.env` text into a map, then the search that prefers
 * the environment and otherwise climbs from a start folder through its parents. The parser tests
 * compare strings and touch no files. The resolver tests share a fixture with two nested folders
 * and rewrite their `.env` files between checks. Each resolver call gets its own environment map,
 * so the variables of the test process are not what is being tested.
 */
#include "LLM/APIKey.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Map = QHash<QString, QString>;

struct ParseCase
{
    const char *name;
    QString text;
    Map expected;
};

TEST(APIKeyParseDotEnv, ReadsAssignmentsByTheFileRules)
{
    const QString k = APIKey::variableName;
    const std::vector<ParseCase> cases = {
        {"plain", "TESSEL_API_KEY=abc", {{k, "abc"}}},
        {"export prefix and blanks around the equals sign",
         "export TESSEL_API_KEY = abc",
         {{k, "abc"}}},
        {"export without a blank is part of the key",
         "exportTESSEL_API_KEY=abc",
         {{"exportTESSEL_API_KEY", "abc"}}},
        {"double quotes with blanks inside", "TESSEL_API_KEY=\"  a b  \"", {{k, "  a b  "}}},
        {"single quotes", "TESSEL_API_KEY='abc'", {{k, "abc"}}},
        {"mixed quotes stay", "TESSEL_API_KEY=\"abc'", {{k, "\"abc'"}}},
        {"one quote stays", "TESSEL_API_KEY=\"", {{k, "\""}}},
        {"two quotes are empty", "TESSEL_API_KEY=\"\"", {{k, ""}}},
        {"quotes inside stay", "TESSEL_API_KEY=\"a\"b\"", {{k, "a\"b"}}},
        {"hash after a value is part of it", "TESSEL_API_KEY=abc # note", {{k, "abc # note"}}},
        {"only the first equals sign splits", "TESSEL_API_KEY=a=b=", {{k, "a=b="}}},
        {"empty value", "TESSEL_API_KEY=", {{k, ""}}},
        {"skipped lines", "# TESSEL_API_KEY=x\n   \t \nno equals sign\n\tA=1\t", {{"A", "1"}}},
        {"later line wins", "A=1\nA=2", {{"A", "2"}}},
        {"key in other case is another key", "tessel_api_key=abc", {{"tessel_api_key", "abc"}}},
        {"every line break",
         "A=1\r\nB=2\rC=3\vD=4\fE=5\u0085F=6\u2028G=7\u2029H=8",
         {{"A", "1"},
          {"B", "2"},
          {"C", "3"},
          {"D", "4"},
          {"E", "5"},
          {"F", "6"},
          {"G", "7"},
          {"H", "8"}}},
        {"horizontal white space only is trimmed", "A=\u00a0x\u3000", {{"A", "x"}}},
    };
    // A failed row does not stop the loop, so the row name tells which rule broke. In the row with
    // every line break, seven different breaks separate eight assignments.
    for (const ParseCase &c : cases)
        EXPECT_EQ(APIKey::parseDotEnv(c.text), c.expected) << c.name;
}

TEST(APIKeyParseDotEnv, CarriageReturnsParseLikeLineFeeds)
{
    const QString lines = "export A = \"1\"\n# c\nB=2\n\nC='3'\n";
    QString crlf = lines;
    crlf.replace("\n", "\r\n");
    EXPECT_EQ(APIKey::parseDotEnv(crlf), APIKey::parseDotEnv(lines));
    // Guards the comparison above, which two empty maps would also pass: the comment and the empty
    // line add nothing, so A, B and C give 3.
    EXPECT_EQ(APIKey::parseDotEnv(lines).size(), 3);
}

// Folders root/a/b with ".env" files written as the test needs them.
class APIKeyResolve : public ::testing::Test
{
protected:
    QTemporaryDir root;
    QString a() const { return root.path() + "/a"; }
    // Lies inside `a()`, so a search that starts here meets this folder's file first and the one
    // in `a()` next.
    QString b() const { return root.path() + "/a/b"; }

    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(b()));
    }

    // Replaces an earlier file of the same folder. The mode is set by chmod after writing, because
    // the umask would otherwise take bits such as group write away from a newly created file.
    static void writeEnv(const QString &folder, const QByteArray &text, mode_t mode = 0600)
    {
        QFile file(folder + "/.env");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        ASSERT_EQ(::chmod(QFile::encodeName(file.fileName()).constData(), mode), 0);
    }
};

TEST_F(APIKeyResolve, EnvironmentWinsTrimmedAndBlankIsPassedOver)
{
    writeEnv(b(), "TESSEL_API_KEY=from-file\n");
    EXPECT_EQ(APIKey::resolve({{APIKey::variableName, "  from-env \n"}}, b()), "from-env");
    // A variable of nothing but white space counts as unset, so the search goes on to the files.
    EXPECT_EQ(APIKey::resolve({{APIKey::variableName, " \t\n"}}, b()), "from-file");
    EXPECT_EQ(APIKey::resolve({{"tessel_api_key", "lower"}}, b()), "from-file");
}

TEST_F(APIKeyResolve, NearestFileWithANonEmptyValueWins)
{
    writeEnv(a(), "TESSEL_API_KEY= parent-key \n");
    // The key is present here but empty, which must not end the search at the nearer folder.
    writeEnv(b(), "TESSEL_API_KEY=\"\"\nOTHER=x\n");
    EXPECT_EQ(APIKey::resolve({}, b()), "parent-key");

    // Blanks inside quotes belong to the value, so a file's value is not trimmed again after
    // parsing, unlike the environment's.
    writeEnv(b(), "TESSEL_API_KEY='  child key  '\n");
    EXPECT_EQ(APIKey::resolve({}, b()), "  child key  ");
    // The start folder is standardised first.
    EXPECT_EQ(APIKey::resolve({}, b() + "/../b/./"), "  child key  ");
}

TEST_F(APIKeyResolve, NothingAnywhereGivesNone)
{
    // The real parents of the temporary folder hold no ".env" with the key on a test machine.
    EXPECT_EQ(APIKey::resolve({}, b()), std::nullopt);
    writeEnv(b(), "OTHER=1\n");
    EXPECT_EQ(APIKey::resolve({}, b()), std::nullopt);
    // These two bytes are not valid UTF-8; the outcome must be no key, not a key made of
    // replacement characters.
    writeEnv(b(), "TESSEL_API_KEY=\xff\xfe\n");
    EXPECT_EQ(APIKey::resolve({}, b()), std::nullopt);
}

TEST_F(APIKeyResolve, FilesOthersCanWriteOrOwnAreIgnored)
{
    // The parent's file is the fallback: getting its value shows that the nearer file was passed
    // over.
    writeEnv(a(), "TESSEL_API_KEY=trusted\n");
    // Write permission for the group, for others, and for both; one such bit is enough to rule a
    // file out.
    for (const mode_t mode : {0620, 0602, 0666}) {
        writeEnv(b(), "TESSEL_API_KEY=planted\n", mode);
        EXPECT_EQ(APIKey::resolve({}, b()), "trusted") << std::oct << mode;
    }
    writeEnv(b(), "TESSEL_API_KEY=readable by all is fine\n", 0644);
    EXPECT_EQ(APIKey::resolve({}, b()), "readable by all is fine");

    // Giving a file to another user normally needs root, so the ownership rule is exercised only
    // then.
    if (::geteuid() == 0) {
        // Another user's file, as another user's /tmp/.env would be.
        ASSERT_EQ(::chown(QFile::encodeName(b() + "/.env").constData(), 65534, 65534), 0);
        EXPECT_EQ(APIKey::resolve({}, b()), "trusted");
    }
}

TEST_F(APIKeyResolve, ANonRegularEnvIsIgnored)
{
    writeEnv(a(), "TESSEL_API_KEY=trusted\n");
    // Opening a FIFO for reading normally blocks until a writer appears, so a plain open in the
    // search would hang this test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(b() + "/.env").constData(), 0600), 0);
    EXPECT_EQ(APIKey::resolve({}, b()), "trusted");
    // The FIFO has to go first, since mkdir fails on a name that exists.
    ASSERT_TRUE(QFile::remove(b() + "/.env"));
    ASSERT_TRUE(QDir().mkdir(b() + "/.env"));
    EXPECT_EQ(APIKey::resolve({}, b()), "trusted");
}

} // namespace
