/*
 * Maps attribute types to key names and back through one table without repeated names or types, so
 * each name that keyName gives is one that nidOfKey takes back to the same type.
 */
#include "crypto/X500Keys.h"

#include <openssl/obj_mac.h>

#include <array>

namespace X500Keys {

namespace {

struct KeyEntry {
    const char16_t* key;
    int nid;
};

// Spelled as the platform writes them, case included.
constexpr std::array<KeyEntry, 18> kKeys{{
    {u"CN", NID_commonName},
    {u"L", NID_localityName},
    {u"O", NID_organizationName},
    {u"OU", NID_organizationalUnitName},
    {u"E", NID_pkcs9_emailAddress},
    {u"C", NID_countryName},
    {u"S", NID_stateOrProvinceName},
    {u"STREET", NID_streetAddress},
    {u"T", NID_title},
    {u"G", NID_givenName},
    {u"I", NID_initials},
    {u"SN", NID_surname},
    {u"SERIALNUMBER", NID_serialNumber},
    {u"DC", NID_domainComponent},
    {u"Description", NID_description},
    {u"PostalCode", NID_postalCode},
    {u"POBox", NID_postOfficeBox},
    {u"Phone", NID_telephoneNumber},
}};

}  // namespace

QString keyName(int nid) {
    for (const KeyEntry& entry : kKeys) {
        if (entry.nid == nid) {
            return QString::fromUtf16(entry.key);
        }
    }
    return {};
}

int nidOfKey(QStringView key) {
    // Handled outside the table, which keyName reads too: with an "ST" entry ahead of "S" there,
    // keyName would start to write "ST".
    if (key.compare(u"ST", Qt::CaseInsensitive) == 0) {
        return NID_stateOrProvinceName;
    }
    for (const KeyEntry& entry : kKeys) {
        // The whole key must match, so "s" finds the state and "sn" the surname, whatever the
        // order of the entries.
        if (key.compare(QStringView(entry.key), Qt::CaseInsensitive) == 0) {
            return entry.nid;
        }
    }
    return NID_undef;
}

}  // namespace X500Keys
