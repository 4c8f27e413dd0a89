/*
 * Reads nine text attributes from a certificate's subject, or from a directory name in its subject
 * alternative name when the subject has no entries, leaving the lookup and decoding to
 * X500Name::attributeText.
 */
#include "crypto/SubjectFields.h"

#include "crypto/X500Name.h"

#include <openssl/x509v3.h>

int readSubjectFields(const X509* certificate, SubjectFieldTexts& fields) {
    if (!certificate) {
        return SubjectFieldResult::PlatformFailed;
    }
    const X509_NAME* name = X509_get_subject_name(certificate);
    // Declared outside the if because name may come to point into this list, which must live until
    // the last attribute is read.
    GeneralNamesPtr alternativeNames;
    if (X509_NAME_entry_count(name) == 0) {
        alternativeNames.reset(static_cast<GENERAL_NAMES*>(
            X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
        // Without the extension the list is null and its count is -1, so the loop is skipped; the
        // fields then come out empty and the result is still Read.
        for (int i = 0; i < sk_GENERAL_NAME_num(alternativeNames.get()); ++i) {
            const GENERAL_NAME* alternative = sk_GENERAL_NAME_value(alternativeNames.get(), i);
            if (alternative->type == GEN_DIRNAME) {
                name = alternative->d.directoryName;
                break;
            }
        }
    }
    fields.commonName = X500Name::attributeText(name, NID_commonName);
    fields.organization = X500Name::attributeText(name, NID_organizationName);
    fields.organizationalUnit = X500Name::attributeText(name, NID_organizationalUnitName);
    fields.locality = X500Name::attributeText(name, NID_localityName);
    fields.stateOrProvince = X500Name::attributeText(name, NID_stateOrProvinceName);
    fields.email = X500Name::attributeText(name, NID_pkcs9_emailAddress);
    fields.country = X500Name::attributeText(name, NID_countryName);
    fields.title = X500Name::attributeText(name, NID_title);
    fields.telephoneNumber = X500Name::attributeText(name, NID_telephoneNumber);
    return SubjectFieldResult::Read;
}
