#include "SyncText.h"

#include "Support/Text.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

namespace SyncText {

namespace {

// The NFC form of `text`; `text` itself when it is already composed (the usual case).
icu::UnicodeString composed(const QString &text)
{
    const icu::UnicodeString view(false, reinterpret_cast<const UChar *>(text.utf16()),
                                  int32_t(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return view;
    if (nfc->quickCheck(view, status) == UNORM_YES && U_SUCCESS(status))
        return view;
    status = U_ZERO_ERROR;
    icu::UnicodeString result = nfc->normalize(view, status);
    return U_SUCCESS(status) ? result : view;
}

} // namespace

int compare(const QString &a, const QString &b)
{
    if (a == b)
        return 0;
    const icu::UnicodeString x = composed(a);
    const icu::UnicodeString y = composed(b);
    // Code point order, not UTF-16 unit order: U+10000 and above come after U+FFFF.
    return u_strCompare(x.getBuffer(), x.length(), y.getBuffer(), y.length(), true);
}

QString lowercased(const QString &text)
{
    return Text::lower(text);
}

} // namespace SyncText
