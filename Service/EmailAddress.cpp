#include "EmailAddress.h"

#include <QRegularExpression>
#include <memory>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace {

const QString notAnAddress = QStringLiteral("Enter a valid e-mail address.");
const QString lookAlike
    = QStringLiteral("That address holds a character that stands for another one (such as the "
                     "Kelvin sign for K). Type it with ordinary letters.");

const UChar *chars(const QString &text)
{
    return reinterpret_cast<const UChar *>(text.utf16());
}

QString normalized(const UNormalizer2 *form, const QString &text)
{
    UErrorCode status = U_ZERO_ERROR;
    QString out(text.size() * 4 + 16, Qt::Uninitialized);
    const int32_t length
        = unorm2_normalize(form, chars(text), int32_t(text.size()),
                           reinterpret_cast<UChar *>(out.data()), int32_t(out.size()), &status);
    if (U_FAILURE(status))
        return {};
    out.truncate(length);
    return out;
}

// Every character is its own NFKC form, and none is invisible, a control or a space.
bool plainCharacters(const QString &local, const UNormalizer2 *nfkc)
{
    for (qsizetype i = 0; i < local.size();) {
        UChar32 c;
        U16_NEXT(chars(local), i, local.size(), c);
        const int8_t type = u_charType(c);
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_UNASSIGNED
            || type == U_SURROGATE || type == U_PRIVATE_USE_CHAR || u_isUWhiteSpace(c)
            || u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
            return false;
        UErrorCode status = U_ZERO_ERROR;
        if (!unorm2_isNormalized(nfkc,
                                 reinterpret_cast<const UChar *>(&local.utf16()[i - U16_LENGTH(c)]),
                                 U16_LENGTH(c), &status)
            || U_FAILURE(status))
            return false;
    }
    return true;
}

// Lower-cased as the mail systems that ignore case do it (Unicode full lower-casing, no
// locale), not case-folded: folding also merges letters that are not one another's capital,
// such as final and medial sigma; lower-casing takes a final capital sigma to the final form.
// "ß" stays itself, so "strasse" and "straße" stay two addresses.
QString lowered(const QString &text)
{
    QString out(text.size() * 3 + 16, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToLower(reinterpret_cast<UChar *>(out.data()), int32_t(out.size()),
                                        chars(text), int32_t(text.size()), "", &status);
    if (U_FAILURE(status))
        return {};
    out.truncate(length);
    return out;
}

struct IdnaCloser
{
    void operator()(UIDNA *idna) const { uidna_close(idna); }
};

QString asciiDomain(const QString &domain)
{
    static const std::unique_ptr<UIDNA, IdnaCloser> idna([] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA *made = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI
                                          | UIDNA_CHECK_CONTEXTJ | UIDNA_USE_STD3_RULES,
                                      &status);
        return U_SUCCESS(status) ? made : nullptr;
    }());
    if (!idna)
        return {};
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    QString out(256, Qt::Uninitialized);
    const int32_t length = uidna_nameToASCII(idna.get(), chars(domain), int32_t(domain.size()),
                                             reinterpret_cast<UChar *>(out.data()),
                                             int32_t(out.size()), &info, &status);
    if (U_FAILURE(status) || info.errors != 0 || length <= 0 || length > 253)
        return {};
    out.truncate(length);
    return out;
}

} // namespace

namespace EmailAddress {

std::variant<Normal, QString> normalize(const QString &typed)
{
    const QString address = typed.trimmed();
    static const QRegularExpression shape(
        QStringLiteral("^[^\\s@<>,;:\"()\\[\\]\\\\]+@[^\\s@<>,;:\"()\\[\\]\\\\]+\\.[^\\s@<>,;:\"()"
                       "\\[\\]\\\\.]+$"));
    if (address.size() > 254 || !shape.match(address).hasMatch())
        return notAnAddress;
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    const QString local = address.left(at);
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2 *nfkc = unorm2_getNFKCInstance(&status);
    const UNormalizer2 *nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status))
        return notAnAddress;
    // Checked as typed: NFC alone already turns the Kelvin sign into K.
    if (!plainCharacters(local, nfkc))
        return lookAlike;
    const QString composed = normalized(nfc, local);
    if (composed.isEmpty() || composed.toUtf8().size() > 64)
        return notAnAddress;
    const QString key = normalized(nfkc, lowered(composed));
    // Lower-casing must not make a character NFKC would change either.
    if (key.isEmpty() || !plainCharacters(key, nfkc))
        return lookAlike;
    const QString domain = asciiDomain(address.mid(at + 1));
    if (domain.isEmpty() || !domain.contains(QLatin1Char('.')))
        return notAnAddress;
    return Normal {key + QLatin1Char('@') + domain, composed + QLatin1Char('@') + domain};
}

} // namespace EmailAddress
