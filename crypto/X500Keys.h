#pragma once

#include <QString>
#include <QStringView>

// The attribute key names that the Windows name functions use in X.500 name strings. Types
// without a key name are written "OID." followed by their dotted number.
namespace X500Keys {

// Key name of an attribute type (an OpenSSL NID); empty when the type has none.
QString keyName(int nid);
// NID of a key name, compared without regard to case; "ST" is accepted beside "S".
// NID_undef for an unknown name.
int nidOfKey(QStringView key);

}  // namespace X500Keys
