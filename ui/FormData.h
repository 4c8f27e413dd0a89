#pragma once

#include <QString>

// Names of the values that go into a form (FormRequest::input) and come back from it
// (FormResult::output). Logic and the window that runs the form both use these names.
namespace FormData {

// Input of most forms: the service endpoint (QByteArray, UTF-8).
inline const QString serviceUrl = QStringLiteral("serviceUrl");
// Input of the request-type form: the token's serial number (QString).
inline const QString serialNumber = QStringLiteral("serialNumber");
// Output of the PIN prompt: the PIN as typed (QByteArray, UTF-8). Whoever takes it wipes it.
inline const QString pin = QStringLiteral("pin");
// Output of the request-type form: the authentication code, empty when none was given (QString).
inline const QString authenticationCode = QStringLiteral("authenticationCode");
// Output of the registration form: a certificate was installed on the token (bool).
inline const QString certificateInstalled = QStringLiteral("certificateInstalled");

}  // namespace FormData
