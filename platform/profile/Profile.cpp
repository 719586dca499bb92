#include "platform/profile/Profile.h"

// Placeholder until the profile parser lands: everything reads as its default, no write succeeds.

namespace platform {

QString GetPrivateProfileStringA(const QString&, const QString&, const QString& defaultValue,
                                 int size, const QString&) {
    return defaultValue.left(qMax(0, size - 1));
}

bool WritePrivateProfileStringA(const QString&, const QString&, const QString&, const QString&) {
    return false;
}

ProfileWriteBatch::ProfileWriteBatch() = default;
ProfileWriteBatch::~ProfileWriteBatch() = default;

} // namespace platform
