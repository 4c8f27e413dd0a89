#pragma once

#include <QString>

// Names of the values that go into a form (FormRequest::input) and come back from it
// (FormResult::output). Logic and the window that runs the form both use these names.
namespace FormData {

// Input of most forms: the service endpoint (QByteArray, UTF-8).
inline const QString serviceUrl = QStringLiteral("serviceUrl");
// Input of the request-type form: the token's serial number (QString).
inline const QString serialNumber = QStringLiteral("serialNumber");
// Input of the renewal, registration and change-of-information forms: their copy of the
// certification catalogue (CatalogueCopy).
inline const QString catalogue = QStringLiteral("catalogue");
// Input of the registration form: the country its holder starts with (QString).
inline const QString country = QStringLiteral("country");
// Input of the forms a work item of the service opens: the item (TokenWs::CertificateRequest)
// and its kind's number (int).
inline const QString workItem = QStringLiteral("workItem");
inline const QString requestKind = QStringLiteral("requestKind");
// Input of the automatic-renewal prompt: the notice about the certificate (QString).
inline const QString notice = QStringLiteral("notice");
// Input of the PIN prompt: the line about the PIN's tries left shown beside the PIN, empty when
// nothing is known (QString).
inline const QString pinTries = QStringLiteral("pinTries");
// Output of the request-type form: the authentication code, empty when none was given (QString).
inline const QString authenticationCode = QStringLiteral("authenticationCode");
// Output of the registration form: a certificate was installed on the token (bool).
inline const QString certificateInstalled = QStringLiteral("certificateInstalled");

}  // namespace FormData
