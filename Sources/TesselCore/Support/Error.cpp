#include "Error.h"

const char *TesselError::what() const noexcept
{
    try {
        m_what = description().toStdString();
    } catch (...) {
        return "TesselError";
    }
    return m_what.c_str();
}
