/*
 * Turns a failure into text, through the standard what() call or from a captured exception.
 */
#include "Error.h"

const char *TesselError::what() const noexcept
{
    try {
        // Kept in the object because the returned pointer must outlive this call.
        m_what = description().toStdString();
    } catch (...) {
        return "TesselError";
    }
    return m_what.c_str();
}

QString errorDescription(std::exception_ptr failure, const QString &unknown)
{
    if (!failure)
        return {};
    try {
        std::rethrow_exception(failure);
    } catch (const TesselError &error) {
        return error.description();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return unknown;
    }
}
