/*
 * Runs a table of LaTeX strings through a validator backed by the shared KaTeX engine, calling it
 * through the LatexValidator interface. Each case checks the exact error text and that isValid
 * gives the matching verdict.
 */
#include "Validation/KaTeXEngine.h"
#include "Validation/KaTeXValidator.h"

#include <gtest/gtest.h>

TEST(KaTeXValidatorTest, judgesBlankInputWithoutKaTeXAndTheRestUntrimmed)
{
    const KaTeXValidator validator(KaTeXEngine::shared());
    const LatexValidator &protocol = validator;
    struct Case
    {
        const char *latex;
        bool displayMode;
        // Null means the input must be accepted. Otherwise the whole message must match: in the
        // last case the second space after "input:" is the input's own leading one, kept because
        // nothing trims it.
        const char *error;
    };
    const Case cases[] = {
        {"", false, "Empty math span"},
        {"   ", true, "Empty math span"},
        {"\n\t \n", false, "Empty math span"},
        {"\u2003\u00a0", false, "Empty math span"},
        {"  x^2 \n", false, nullptr},
        {"\\alpha + \\beta", true, nullptr},
        {"x \\tag{2}", true, nullptr},
        {"x \\tag{2}", false, "KaTeX parse error: \\tag works only in display equations"},
        {" \\frac{1", false,
         "KaTeX parse error: Unexpected end of input in a macro argument, expected '}' at end of "
         "input:  \\frac{1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.latex);
        const QString latex = QString::fromUtf8(c.latex);
        const auto error = protocol.error(latex, c.displayMode);
        if (c.error)
            EXPECT_EQ(error, QString::fromUtf8(c.error));
        else
            EXPECT_FALSE(error) << error->toStdString();
        EXPECT_EQ(protocol.isValid(latex, c.displayMode), c.error == nullptr);
    }
}
